#include "heap.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#define OSTREL_LARGE_PAGE_HEAP 1
#endif

namespace ostrel::host {

// Every page of fresh memory costs a fault on first use (some 15 µs on a
// virtual machine), and start-up touches thousands of them; a 2 MB page takes
// one. The kernel gives them to memory marked for them, in whole 2 MB blocks.
void useLargePagesForTheHeap() {
#if defined(OSTREL_LARGE_PAGE_HEAP)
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
    // Large blocks stay in the heap: a fresh mapping for each would fault page
    // by page again (Qt's network buffers are a megabyte each).
    mallopt(M_TOP_PAD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace ostrel::host
