#include "hub_disk_usage.h"

#include <QDirIterator>
#include <QFileInfo>

#include "core/common/worker.h"

namespace ostrel {

namespace {

int64_t bytesBelow(const QString& folder) {
    if (folder.isEmpty()) return 0;
    int64_t bytes = 0;
    // Hidden entries too: a download in progress has a hidden name.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && !info.isSymLink()) bytes += info.size();
    }
    return bytes;
}

}  // namespace

QCoro::Task<HubDiskUsage> measureHubDiskUsage(QString keptRoot, QString downloadsFolder) {
    auto work = [keptRoot = std::move(keptRoot), downloadsFolder = std::move(downloadsFolder)] {
        return HubDiskUsage{bytesBelow(keptRoot), bytesBelow(downloadsFolder)};
    };
    co_return co_await onWorker(std::move(work));
}

}  // namespace ostrel
