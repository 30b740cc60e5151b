#include "cli/context.h"

#include <tuple>

#include <QFileInfo>

#include "cli/terminal.h"
#include "core/common/byte_format.h"
#include "core/common/files.h"
#include "core/common/worker.h"
#include "core/download/block_map.h"

namespace ostrel::cli {

QCoro::Task<int> blockMap(CommandContext& s) {
    const QString path = QFileInfo(s.call().arguments.value(0)).absoluteFilePath();
    if (!QFileInfo(path).isFile())
        throw Failure(kFailed, QStringLiteral("Файла «%1» немає або це не файл.").arg(shown(path)));
    // A large artefact takes a moment to read: Ctrl+C still ends the program.
    auto write = [path] {
        const BlockMap map = BlockMap::ofFile(path);
        const QString target = path + QStringLiteral(".blockmap");
        writeFileAtomically(target, map.encode());
        return std::tuple{target, map.blocks.size(), map.blockSize};
    };
    try {
        const auto written = co_await onWorker(std::move(write));
        const auto& [target, blocks, blockSize] = written;
        out(QStringLiteral("Карту блоків записано: %1 (%2 бл. по %3).\n")
                .arg(shown(target))
                .arg(blocks)
                .arg(formatBytes(blockSize, 0)));
    } catch (const FileSystemError& e) {
        throw Failure(kFailed, QStringLiteral("Не вдалося записати карту блоків: ") + shown(QString::fromUtf8(e.what())));
    }
    co_return kDone;
}

}  // namespace ostrel::cli
