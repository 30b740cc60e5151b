#include "block_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <openssl/evp.h>

#include "core/common/files.h"

namespace ostrel {

namespace {

constexpr char kMagic[8] = {'O', 'S', 'T', 'R', 'E', 'L', 'B', 'M'};
// Large reads: a scan of a big file is bound by the disk and the sums, not by calls.
constexpr int64_t kReadChunk = 4 << 20;

// The rolling sum is a polynomial over the window, each byte first spread
// over 64 bits by a fixed table, modulo 2^64; its upper half is the sum kept.
constexpr uint64_t kBase = 0x9E3779B97F4A7C15ull;

struct Tables {
    uint64_t spread[256];
};

const Tables& tables() {
    static const Tables t = [] {
        Tables out{};
        uint64_t x = 0x5D0C7A1E3B29F481ull;
        for (uint64_t& v : out.spread) {
            // splitmix64
            x += 0x9E3779B97F4A7C15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v = z ^ (z >> 31);
        }
        return out;
    }();
    return t;
}

uint64_t power(uint64_t base, uint64_t exponent) {
    uint64_t result = 1;
    while (exponent) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

// The sum of `available` bytes followed by zeros up to size.
uint64_t polynomial(const unsigned char* bytes, size_t available, uint32_t size) {
    const uint64_t* spread = tables().spread;
    uint64_t h = 0;
    for (size_t i = 0; i < available; ++i) h = h * kBase + spread[bytes[i]];
    for (size_t i = available; i < size; ++i) h = h * kBase + spread[0];
    return h;
}

uint32_t weakOf(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

BlockMap::Strong strongOf(const unsigned char* bytes, size_t available, uint32_t size) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, bytes, available);
    if (available < size) {
        static const std::vector<unsigned char> zeros(BlockMap::kMaxBlockSize, 0);
        EVP_DigestUpdate(ctx, zeros.data(), size - available);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    BlockMap::Strong out;
    std::memcpy(out.data(), digest, out.size());
    return out;
}

void put32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(QByteArray& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

QByteArray sha256(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

[[noreturn]] void bad(const char* why) { throw BlockMapError(std::string("block map rejected: ") + why); }

int64_t blocksOf(int64_t fileSize, uint32_t blockSize) { return (fileSize + blockSize - 1) / blockSize; }

// Reads until the buffer is full or the file ends; the bytes read.
int64_t readFully(QFile& file, unsigned char* into, int64_t size) {
    int64_t got = 0;
    while (got < size) {
        const qint64 n = file.read(reinterpret_cast<char*>(into) + got, size - got);
        if (n < 0)
            throw FileSystemError("cannot read " + file.fileName().toStdString() + ": " +
                                  file.errorString().toStdString());
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

int64_t BlockMap::blockLength(size_t index) const {
    const int64_t start = static_cast<int64_t>(index) * blockSize;
    return std::min<int64_t>(blockSize, fileSize - start);
}

uint32_t rollingSum(QByteArrayView block, uint32_t size) {
    const auto n = std::min<size_t>(static_cast<size_t>(block.size()), size);
    return weakOf(polynomial(reinterpret_cast<const unsigned char*>(block.data()), n, size));
}

BlockMap::Strong strongHash(QByteArrayView block, uint32_t size) {
    const auto n = std::min<size_t>(static_cast<size_t>(block.size()), size);
    return strongOf(reinterpret_cast<const unsigned char*>(block.data()), n, size);
}

QByteArray BlockMap::encode() const {
    QByteArray out;
    out.reserve(kHeaderBytes + static_cast<qsizetype>(blocks.size()) * kEntryBytes + kTrailerBytes);
    out.append(kMagic, sizeof kMagic);
    put32(out, kVersion);
    put32(out, blockSize);
    put64(out, static_cast<uint64_t>(fileSize));
    put32(out, kStrongBytes);
    put32(out, 0);
    for (const Block& b : blocks) {
        put32(out, b.weak);
        out.append(reinterpret_cast<const char*>(b.strong.data()), kStrongBytes);
    }
    out.append(sha256(out));
    return out;
}

BlockMap BlockMap::decode(QByteArrayView bytes) {
    const auto size = static_cast<int64_t>(bytes.size());
    if (size < kHeaderBytes + kTrailerBytes) bad("too short");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) bad("not a block map");
    if (get32(p + 8) != kVersion) bad("unknown version");
    BlockMap map;
    map.blockSize = get32(p + 12);
    const uint64_t fileSize = get64(p + 16);
    if (get32(p + 24) != kStrongBytes || get32(p + 28) != 0) bad("unknown hash length");
    if (map.blockSize < kMinBlockSize || map.blockSize > kMaxBlockSize) bad("block size out of range");
    if (fileSize > static_cast<uint64_t>(kMaxBlocks) * map.blockSize) bad("too many blocks");
    map.fileSize = static_cast<int64_t>(fileSize);
    const int64_t count = blocksOf(map.fileSize, map.blockSize);
    if (size != kHeaderBytes + count * kEntryBytes + kTrailerBytes) bad("length does not fit the file size");
    const qsizetype body = static_cast<qsizetype>(size - kTrailerBytes);
    if (sha256(bytes.first(body)) != QByteArrayView(bytes.sliced(body))) bad("damaged");
    map.blocks.resize(static_cast<size_t>(count));
    const unsigned char* entry = p + kHeaderBytes;
    for (Block& b : map.blocks) {
        b.weak = get32(entry);
        std::memcpy(b.strong.data(), entry + 4, kStrongBytes);
        entry += kEntryBytes;
    }
    // Many different blocks under one sum would make every window that has it
    // cost a comparison with each.
    std::vector<Block> sorted = map.blocks;
    std::sort(sorted.begin(), sorted.end(),
              [](const Block& a, const Block& b) { return a.weak != b.weak ? a.weak < b.weak : a.strong < b.strong; });
    int same = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].weak != sorted[i - 1].weak) same = 0;
        else if (sorted[i].strong != sorted[i - 1].strong && ++same >= kMaxSameWeak) bad("too many blocks share a sum");
    }
    return map;
}

int64_t BlockMap::maxEncodedSize(int64_t fileSize) {
    const int64_t count = std::min(kMaxBlocks, blocksOf(std::max<int64_t>(fileSize, 0), kMinBlockSize));
    return kHeaderBytes + count * kEntryBytes + kTrailerBytes;
}

uint32_t BlockMap::blockSizeFor(int64_t fileSize) {
    const auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(std::max<int64_t>(fileSize, 1))));
    uint64_t size = std::bit_ceil(std::max<uint64_t>(root, 4096));
    size = std::min<uint64_t>(size, 1u << 20);
    // Past a size where the square root would make too many blocks.
    while (blocksOf(fileSize, static_cast<uint32_t>(size)) > kMaxBlocks && size < kMaxBlockSize) size *= 2;
    return static_cast<uint32_t>(size);
}

BlockMap BlockMap::ofFile(const QString& path, uint32_t blockSize) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError("cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    BlockMap map;
    map.fileSize = file.size();
    map.blockSize = blockSize ? blockSize : blockSizeFor(map.fileSize);
    if (map.blockSize < kMinBlockSize || map.blockSize > kMaxBlockSize ||
        blocksOf(map.fileSize, map.blockSize) > kMaxBlocks)
        throw std::invalid_argument("block size out of range");
    map.blocks.reserve(static_cast<size_t>(blocksOf(map.fileSize, map.blockSize)));
    const int64_t perRead = std::max<int64_t>(1, kReadChunk / map.blockSize) * map.blockSize;
    std::vector<unsigned char> buffer(static_cast<size_t>(perRead));
    int64_t total = 0;
    for (;;) {
        const int64_t got = readFully(file, buffer.data(), perRead);
        for (int64_t at = 0; at < got; at += map.blockSize) {
            const auto n = static_cast<size_t>(std::min<int64_t>(map.blockSize, got - at));
            map.blocks.push_back({weakOf(polynomial(buffer.data() + at, n, map.blockSize)),
                                  strongOf(buffer.data() + at, n, map.blockSize)});
        }
        total += got;
        if (got < perRead) break;
    }
    // The file changed while it was read.
    if (total != map.fileSize) throw FileSystemError("the size of " + path.toStdString() + " changed while reading");
    return map;
}

namespace {

// The map's sums, sorted, and a bit per sum's upper bits: most windows fail
// the bit and never reach the search. Blocks of the same content are one
// group, marked at once: a map of many equal blocks costs one comparison per
// window, not one per block.
struct SumIndex {
    struct Group {
        BlockMap::Strong strong;
        uint32_t first, last;  // its blocks in `members`
    };
    std::vector<uint32_t> weaks;  // of each group, ascending
    std::vector<Group> groups;
    std::vector<uint32_t> members;  // block indices, ascending within a group
    std::vector<uint64_t> filter;
    int shift = 0;
    uint64_t outMul[256];

    explicit SumIndex(const BlockMap& map) {
        members.resize(map.blocks.size());
        for (size_t i = 0; i < members.size(); ++i) members[i] = static_cast<uint32_t>(i);
        std::sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
            const BlockMap::Block &x = map.blocks[a], &y = map.blocks[b];
            if (x.weak != y.weak) return x.weak < y.weak;
            if (x.strong != y.strong) return x.strong < y.strong;
            return a < b;
        });
        for (size_t i = 0; i < members.size(); ++i) {
            const BlockMap::Block& b = map.blocks[members[i]];
            if (groups.empty() || weaks.back() != b.weak || groups.back().strong != b.strong) {
                weaks.push_back(b.weak);
                groups.push_back({b.strong, static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
            }
            groups.back().last = static_cast<uint32_t>(i + 1);
        }
        const int bits = std::clamp(static_cast<int>(std::bit_width(map.blocks.size() * 32)), 16, 26);
        shift = 32 - bits;
        filter.assign((size_t{1} << bits) / 64, 0);
        for (const uint32_t w : weaks) filter[(w >> shift) >> 6] |= uint64_t{1} << ((w >> shift) & 63);
        const uint64_t top = power(kBase, map.blockSize);
        for (int i = 0; i < 256; ++i) outMul[i] = tables().spread[i] * top;
    }
    // The first group with this sum, or weaks.size().
    size_t find(uint32_t weak) const {
        return static_cast<size_t>(std::lower_bound(weaks.begin(), weaks.end(), weak) - weaks.begin());
    }
};

// What the threads of one scan share: the hashing budget and the cancel flag.
struct ScanBudget {
    int64_t most = 0;  // bytes the strong hash may take in all
    std::atomic<int64_t> hashed{0};
    std::atomic<bool> spent{false};
    const std::atomic<bool>* cancel = nullptr;

    bool stopped() const {
        return spent.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed));
    }
    // Books one hash of `bytes`; false (and the scan ends) once that would pass the budget.
    bool take(int64_t bytes) {
        if (hashed.fetch_add(bytes, std::memory_order_relaxed) + bytes <= most) return true;
        hashed.fetch_sub(bytes, std::memory_order_relaxed);
        spent = true;
        return false;
    }
};

// The rolling sums of windows that passed the sum and failed the hash: the
// same bytes again (a run of zeros, a repeating pattern) fail again, so they
// are not hashed again. Direct-mapped: a sum may push out another.
class FailedWindows {
public:
    bool contains(uint64_t sum) const {
        const Slot& s = slots_[slot(sum)];
        return s.used && s.sum == sum;
    }
    void add(uint64_t sum) { slots_[slot(sum)] = {sum, true}; }

private:
    static constexpr int kBits = 12;
    struct Slot {
        uint64_t sum = 0;
        bool used = false;
    };
    static size_t slot(uint64_t sum) { return static_cast<size_t>((sum * 0xD6E8FEB86659FD93ull) >> (64 - kBits)); }
    std::vector<Slot> slots_ = std::vector<Slot>(size_t{1} << kBits);
};

// Slides the window over the starting positions [from, to) of the local file
// (a window near `to` reads on past it), recording finds in found.
void scanRange(const BlockMap& map, const SumIndex& index, const QString& localPath, int64_t from, int64_t to,
               std::vector<int64_t>& found, ScanBudget& budget) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError("cannot open " + localPath.toStdString() + ": " + file.errorString().toStdString());
    const int64_t localSize = file.size();
    to = std::min(to, localSize);
    const uint32_t L = map.blockSize;
    const uint64_t* spread = tables().spread;
    const uint64_t* outMul = index.outMul;
    const int shift = index.shift;
    const uint64_t* filter = index.filter.data();

    // The window slides over the file followed by L zeros.
    const int64_t streamEnd = localSize + L;
    std::vector<unsigned char> buf(static_cast<size_t>(kReadChunk + L + 1));
    int64_t bufStart = from, bufEnd = from, fileRead = from;
    if (from > 0 && !file.seek(from))
        throw FileSystemError("cannot read " + localPath.toStdString() + ": " + file.errorString().toStdString());
    const auto fill = [&](int64_t at) {
        if (at >= bufEnd) {
            // A find jumped past what was read.
            if (at > fileRead && !file.seek(at))
                throw FileSystemError("cannot read " + localPath.toStdString() + ": " + file.errorString().toStdString());
            fileRead = std::max(fileRead, at);
            bufStart = bufEnd = at;
        } else {
            const int64_t keep = bufEnd - at;
            std::memmove(buf.data(), buf.data() + (at - bufStart), static_cast<size_t>(keep));
            bufStart = at;
        }
        const int64_t want = std::min<int64_t>(streamEnd, bufStart + static_cast<int64_t>(buf.size())) - bufEnd;
        unsigned char* into = buf.data() + (bufEnd - bufStart);
        const int64_t fromFile = std::max<int64_t>(0, std::min(want, localSize - fileRead));
        if (fromFile > 0) {
            if (readFully(file, into, fromFile) != fromFile)
                throw FileSystemError("the size of " + localPath.toStdString() + " changed while reading");
            fileRead += fromFile;
        }
        std::memset(into + fromFile, 0, static_cast<size_t>(want - fromFile));
        bufEnd += want;
    };

    // Groups marked in this range: each marks its blocks once.
    std::vector<unsigned char> marked(index.groups.size(), 0);
    // Marks every block with this content as found at `at`; the first one
    // found just now, else the first one that has it, else -1.
    const auto mark = [&](uint32_t weak, const BlockMap::Strong& strong, int64_t at) -> int64_t {
        for (size_t g = index.find(weak); g < index.weaks.size() && index.weaks[g] == weak; ++g) {
            const SumIndex::Group& group = index.groups[g];
            if (group.strong != strong) continue;
            const int64_t any = index.members[group.first];
            if (marked[g]) return any;
            marked[g] = 1;
            int64_t fresh = -1;
            for (uint32_t m = group.first; m < group.last; ++m) {
                const uint32_t block = index.members[m];
                if (found[block] >= 0) continue;
                found[block] = at;
                if (fresh < 0) fresh = block;
            }
            return fresh >= 0 ? fresh : any;
        }
        return -1;
    };
    FailedWindows failed;

    int64_t p = from;
    uint64_t h = 0;
    bool haveSum = false;
    int64_t expected = -1;  // the block that most likely follows the last one found
    while (p < to) {
        if (budget.stopped()) return;
        if (p + L + 1 > bufEnd) fill(p);
        const unsigned char* w = buf.data() + (p - bufStart);
        // Most of an update is the old file in order: try the next block
        // where it would be before sliding.
        if (expected >= 0 && expected < static_cast<int64_t>(found.size()) && found[expected] < 0) {
            if (!budget.take(L)) return;
            const BlockMap::Strong s = strongOf(w, L, L);
            if (s == map.blocks[expected].strong) {
                mark(map.blocks[expected].weak, s, p);
                p += L;
                expected += 1;
                haveSum = false;
                continue;
            }
        }
        expected = -1;
        if (!haveSum) {
            h = polynomial(w, L, L);
            haveSum = true;
        }
        const unsigned char* end = buf.data() + (std::min(to, bufEnd - L) - bufStart);
        while (w < end) {
            const uint32_t bit = static_cast<uint32_t>(h >> 32) >> shift;
            if ((filter[bit >> 6] >> (bit & 63)) & 1) break;
            h = h * kBase + spread[w[L]] - outMul[w[0]];
            ++w;
        }
        p = bufStart + (w - buf.data());
        if (w == end) continue;  // past the range, or the buffer needs more
        // The bit is shared by other sums: the hash only for a sum in the map
        // whose window did not fail before.
        const uint32_t weak = weakOf(h);
        const size_t named = index.find(weak);
        int64_t block = -1;
        if (named < index.weaks.size() && index.weaks[named] == weak && !failed.contains(h)) {
            if (!budget.take(L)) return;
            block = mark(weak, strongOf(w, L, L), p);
            if (block < 0) failed.add(h);
        }
        if (block >= 0) {
            p += L;
            expected = block + 1;
            haveSum = false;
        } else {
            h = h * kBase + spread[w[L]] - outMul[w[0]];
            ++p;
        }
    }
}

// Below this a second thread costs more than it saves.
constexpr int64_t kSplitAbove = 32 << 20;

}  // namespace

std::vector<int64_t> findBlocks(const BlockMap& map, const QString& localPath, const std::atomic<bool>* cancel,
                                ScanStats* stats) {
    std::vector<int64_t> found(map.blocks.size(), -1);
    if (map.blocks.empty()) return found;
    const int64_t localSize = QFileInfo(localPath).size();
    if (localSize <= 0) {
        if (!QFileInfo(localPath).isFile()) throw FileSystemError("cannot open " + localPath.toStdString());
        return found;
    }
    const SumIndex index(map);
    ScanBudget budget;
    budget.most = kScanHashPasses * (localSize + map.blockSize);
    budget.cancel = cancel;
    // Two halves of the file on two threads: the sums and hashes are the cost.
    if (localSize > kSplitAbove) {
        const int64_t half = localSize / 2;
        std::vector<int64_t> second(map.blocks.size(), -1);
        std::exception_ptr secondError;
        std::thread other([&] {
            try {
                scanRange(map, index, localPath, half, localSize, second, budget);
            } catch (...) {
                secondError = std::current_exception();
            }
        });
        try {
            scanRange(map, index, localPath, 0, half, found, budget);
        } catch (...) {
            budget.spent = true;
            other.join();
            throw;
        }
        other.join();
        if (secondError) std::rethrow_exception(secondError);
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i] < 0) found[i] = second[i];
    } else {
        scanRange(map, index, localPath, 0, localSize, found, budget);
    }
    // A find skips a block's length ahead, so a short last block that sits
    // at the very end may have been passed over inside a run of repeats.
    const size_t last = found.size() - 1;
    const int64_t tail = map.blockLength(last);
    if (found[last] < 0 && tail < map.blockSize && tail <= localSize && !budget.stopped() &&
        budget.take(map.blockSize)) {
        QFile file(localPath);
        std::vector<unsigned char> bytes(static_cast<size_t>(tail));
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && file.seek(localSize - tail) &&
            readFully(file, bytes.data(), tail) == tail &&
            strongOf(bytes.data(), bytes.size(), map.blockSize) == map.blocks[last].strong)
            found[last] = localSize - tail;
    }
    if (stats) stats->hashedBytes = budget.hashed.load();
    if (budget.spent)
        throw BlockMapError("block map rejected: matching it would hash more than " +
                            std::to_string(kScanHashPasses) + " times the installed file");
    return found;
}

std::vector<DeltaSegment> planDelta(const BlockMap& map, const std::vector<int64_t>& found) {
    std::vector<DeltaSegment> plan;
    for (size_t i = 0; i < map.blocks.size(); ++i) {
        const DeltaSegment s{static_cast<int64_t>(i) * map.blockSize, map.blockLength(i),
                             i < found.size() ? found[i] : -1};
        if (!plan.empty()) {
            DeltaSegment& last = plan.back();
            if (last.fetched() && s.fetched()) {
                last.length += s.length;
                continue;
            }
            if (!last.fetched() && !s.fetched() && last.source + last.length == s.source) {
                last.length += s.length;
                continue;
            }
        }
        plan.push_back(s);
    }
    return plan;
}

QString writeBlockMapFile(const QString& path) {
    const QString target = path + QStringLiteral(".blockmap");
    writeFileAtomically(target, BlockMap::ofFile(path).encode());
    return target;
}

}  // namespace ostrel
