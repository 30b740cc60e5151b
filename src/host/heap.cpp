#include "heap.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#define OSTREL_LARGE_PAGE_HEAP 1
#endif

namespace ostrel::host {

#if defined(OSTREL_LARGE_PAGE_HEAP)
namespace {
bool tuned = false;
}  // namespace
#endif

// Every page of fresh memory costs a fault on first use (some 15 µs on a
// virtual machine), and start-up touches thousands of them; a 2 MB page takes
// one. The kernel gives them to memory marked for them, in whole 2 MB blocks.
void useLargePagesForTheHeap() {
#if defined(OSTREL_LARGE_PAGE_HEAP)
    if (const char* off = std::getenv("OSTREL_HEAP_TUNING"); off && std::string_view(off) == "0") return;
    tuned = true;
    constexpr size_t kReserve = size_t{32} << 20;
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    // Large blocks (a window's backing store) come from the heap too, the
    // heap grows in large steps and keeps them when blocks are freed.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReserve));
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
    // Grown now, so that the fresh part can be marked: from where this block
    // began to the heap's end, nothing of it is in use yet.
    void* volatile grown = std::malloc(kReserve / 2);
    if (!grown) return;
    const auto from = (reinterpret_cast<uintptr_t>(grown) + kLargePage - 1) & ~(kLargePage - 1);
    std::free(grown);
    const auto to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kLargePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void settleHeap() {
#if defined(OSTREL_LARGE_PAGE_HEAP)
    if (!tuned) return;
    tuned = false;
    // The bound glibc's own rule would reach here (it rises to the largest
    // block freed, the network's 1 MB buffers), with room: those stay in the
    // heap rather than fault page by page in a fresh mapping each time, and
    // anything larger goes back to the system when freed. Once set, the rule
    // stays off, so the bound is set rather than left to it.
    constexpr int kMmapThreshold = 4 << 20;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
    mallopt(M_TOP_PAD, 128 << 10);
    malloc_trim(0);
#endif
}

}  // namespace ostrel::host
