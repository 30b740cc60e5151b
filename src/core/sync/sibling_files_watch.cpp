#include "sibling_files_watch.h"

#include <QFileInfo>

#include "core/common/directory_watcher.h"
#include "core/providers/provider_container.h"
#include "core/storage/shared_store.h"
#include "core/sync/activity.h"
#include "core/sync/projects.h"

namespace ostrel {

SiblingFilesWatch::SiblingFilesWatch(std::shared_ptr<ProviderContainer> container, std::shared_ptr<SharedStore> shared,
                                     QObject* parent)
    : QObject(parent), container_(container), shared_(std::move(shared)) {
    activity_.name = QStringLiteral("activity");
    projects_.name = QStringLiteral("projects");
    for (Folder* folder : {&activity_, &projects_}) {
        folder->settle.setSingleShot(true);
        folder->settle.setInterval(kSettleMs);
        connect(&folder->settle, &QTimer::timeout, this, [this, folder] { refresh(*folder); });
    }
    // The folders may be made (or removed and made again) while the hub runs.
    if (QFileInfo(shared_->root()).isDir()) {
        root_ = DirectoryWatcher::create(shared_->root());
        connect(root_.get(), &DirectoryWatcher::changed, this, [this](const QString& name, DirectoryWatcher::Change) {
            for (Folder* folder : {&activity_, &projects_}) {
                if (name.isEmpty() || name == folder->name) {
                    attach(*folder);
                    folder->settle.start();
                }
            }
        });
    }
    attach(activity_);
    attach(projects_);
}

SiblingFilesWatch::~SiblingFilesWatch() = default;

void SiblingFilesWatch::attach(Folder& folder) {
    const QString path = shared_->root() + QLatin1Char('/') + folder.name;
    folder.watcher.reset();
    if (!QFileInfo(path).isDir()) return;
    folder.watcher = DirectoryWatcher::create(path);
    connect(folder.watcher.get(), &DirectoryWatcher::changed, this, [&folder](const QString& name, DirectoryWatcher::Change) {
        // Only the files that are read: a sibling's temporary file is not news.
        if (name.isEmpty() || name.endsWith(QLatin1String(".json"))) folder.settle.start();
    });
}

void SiblingFilesWatch::refresh(const Folder& folder) {
    const auto container = container_.lock();
    if (!container) return;
    if (&folder == &activity_) container->invalidate(aggregatedActivityProvider);
    else container->invalidate(projectsProvider);
}

}  // namespace ostrel
