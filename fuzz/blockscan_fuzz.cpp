// A map built from the input (its blocks taken from windows of the local
// file, true or with a wrong strong hash, or made up) scanned over a local
// file built from the input (a piece repeated, zeros after it). The scan
// stays within its hashing budget, and every block it reports found is there.
//
// Input: [block size and zeros] [repeats] [piece length, u16] [piece]
//        then per block [kind] [offset, u32] [tag].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

#include "core/download/block_map.h"

namespace {

constexpr size_t kMostBlocks = 512;

const QString& localPath() {
    static const QString path = [] {
        char name[] = "/tmp/blockscan-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

// The window of `size` bytes at `at`, zeros past the end: what a block found there holds.
QByteArray windowAt(const QByteArray& local, int64_t at, uint32_t size) {
    QByteArray window = local.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(size));
    window.append(QByteArray(static_cast<qsizetype>(size) - window.size(), '\0'));
    return window;
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t blockSize = ostrel::BlockMap::kMinBlockSize << (data[0] & 3);
    const qsizetype zeros = static_cast<qsizetype>((data[0] >> 2) & 7) * 1024;
    const int repeats = 1 + (data[1] & 15);
    const size_t pieceLength = std::min<size_t>(size - 4, data[2] | size_t(data[3]) << 8);
    const QByteArray piece(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(pieceLength));
    QByteArray local = piece.repeated(repeats) + QByteArray(zeros, '\0');

    ostrel::BlockMap map;
    map.blockSize = blockSize;
    for (size_t at = 4 + pieceLength; at + 6 <= size && map.blocks.size() < kMostBlocks; at += 6) {
        const uint8_t kind = data[at] % 3;
        const uint32_t offset = get32(data + at + 1);
        const QByteArray tag(1, static_cast<char>(data[at + 5]));
        const QByteArray window = windowAt(local, offset % (local.size() + 1), blockSize);
        ostrel::BlockMap::Block b;
        b.weak = kind == 2 ? offset : ostrel::rollingSum(window, blockSize);
        b.strong = ostrel::strongHash(kind == 0 ? window : tag, blockSize);
        map.blocks.push_back(b);
    }
    map.fileSize = static_cast<int64_t>(map.blocks.size()) * blockSize;
    try {
        map = ostrel::BlockMap::decode(map.encode());
    } catch (const ostrel::BlockMapError&) {
        return 0;  // many blocks under one sum
    }

    QFile file(localPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(local) != local.size()) std::abort();
    file.close();
    ostrel::ScanStats stats;
    std::vector<int64_t> found;
    try {
        found = ostrel::findBlocks(map, localPath(), nullptr, &stats);
    } catch (const ostrel::BlockMapError&) {
        found.clear();  // the budget ran out
    }
    if (stats.hashedBytes > ostrel::kScanHashPasses * (local.size() + blockSize)) __builtin_trap();
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i] < 0) continue;
        if (found[i] > local.size()) __builtin_trap();
        if (ostrel::strongHash(windowAt(local, found[i], blockSize), blockSize) != map.blocks[i].strong)
            __builtin_trap();
    }
    return 0;
}
