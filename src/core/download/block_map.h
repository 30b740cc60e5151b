#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace ostrel {

// A map that comes from outside and breaks a rule of the format.
class BlockMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The blocks of a release artefact, so that a hub holding an older version can
// tell which of them it already has, wherever they moved. Each block has a
// rolling sum (found at any offset by sliding a window one byte at a time) and
// a strong hash (the first 16 bytes of its SHA-256) that confirms a find. The
// last block is hashed as if zeros filled it up to the block size.
//
// Encoding, little-endian: "OSTRELBM", version (u32, 1), block size (u32),
// file size (u64), strong hash length (u32, 16), reserved (u32, 0); then per
// block its rolling sum (u32) and strong hash; then the SHA-256 of all that.
struct BlockMap {
    static constexpr uint32_t kVersion = 1;
    static constexpr int kStrongBytes = 16;
    static constexpr uint32_t kMinBlockSize = 1024;
    static constexpr uint32_t kMaxBlockSize = 16u << 20;
    static constexpr int64_t kMaxBlocks = int64_t{1} << 22;
    static constexpr int kHeaderBytes = 32;
    static constexpr int kEntryBytes = 4 + kStrongBytes;
    static constexpr int kTrailerBytes = 32;
    // A weak sum shared by more distinct blocks than this is no real file's.
    static constexpr int kMaxSameWeak = 64;

    using Strong = std::array<unsigned char, kStrongBytes>;
    struct Block {
        uint32_t weak = 0;
        Strong strong{};
        bool operator==(const Block&) const = default;
    };

    uint32_t blockSize = 0;
    int64_t fileSize = 0;
    std::vector<Block> blocks;

    int64_t blockLength(size_t index) const;
    QByteArray encode() const;
    // Reads a map from outside; throws BlockMapError at the first broken rule.
    static BlockMap decode(QByteArrayView bytes);
    // The longest map a file of this size can have: what a fetch may read.
    static int64_t maxEncodedSize(int64_t fileSize);
    // About the square root of the size: the map stays small and a change
    // costs little more than itself.
    static uint32_t blockSizeFor(int64_t fileSize);
    // Maps a file read in large chunks; blockSize 0 picks blockSizeFor.
    // Throws FileSystemError.
    static BlockMap ofFile(const QString& path, uint32_t blockSize = 0);

    bool operator==(const BlockMap&) const = default;
};

// The rolling sum of a block (zeros fill a short one up to size).
uint32_t rollingSum(QByteArrayView block, uint32_t size);
BlockMap::Strong strongHash(QByteArrayView block, uint32_t size);

// What a scan cost: the bytes it ran through the strong hash.
struct ScanStats {
    int64_t hashedBytes = 0;
};

// A real map costs the scan about one strong hash per byte of the local file;
// a map made to cost more than this many is refused.
constexpr int64_t kScanHashPasses = 4;

// Where each block of the map is found in a local file: its offset there, or
// -1. Windows that run past the file's end read zeros, as the map's last block
// does. Stops early (with what it found) when cancel becomes true; throws
// FileSystemError when the file cannot be read, and BlockMapError once the
// strong hashes would pass kScanHashPasses times the file's size and a block.
std::vector<int64_t> findBlocks(const BlockMap& map, const QString& localPath,
                                const std::atomic<bool>* cancel = nullptr, ScanStats* stats = nullptr);

// A stretch of the new file: copied from the local file at source, or fetched
// (source -1). Neighbouring blocks make one stretch.
struct DeltaSegment {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t source = -1;
    bool fetched() const { return source < 0; }
    bool operator==(const DeltaSegment&) const = default;
};
std::vector<DeltaSegment> planDelta(const BlockMap& map, const std::vector<int64_t>& found);

// Writes path + ".blockmap" beside the file (atomically) and returns its path.
QString writeBlockMapFile(const QString& path);

}  // namespace ostrel
