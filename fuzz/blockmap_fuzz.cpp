// Any byte string either reads as a block map or is rejected with
// BlockMapError; a map that reads writes back as the same bytes, and its
// blocks cover exactly its file size.
#include <cstddef>
#include <cstdint>

#include "core/download/block_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const ostrel::BlockMap map = ostrel::BlockMap::decode(bytes);
        if (map.encode() != bytes.toByteArray()) __builtin_trap();
        int64_t covered = 0;
        for (size_t i = 0; i < map.blocks.size(); ++i) covered += map.blockLength(i);
        if (covered != map.fileSize) __builtin_trap();
        if (static_cast<int64_t>(size) > ostrel::BlockMap::maxEncodedSize(map.fileSize)) __builtin_trap();
    } catch (const ostrel::BlockMapError&) {
    }
    return 0;
}
