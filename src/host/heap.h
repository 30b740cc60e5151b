#pragma once

namespace ostrel::host {

// Lets the heap the program starts with be backed by large pages where the
// system allows it. Call first thing in main(), before any thread starts.
// OSTREL_HEAP_TUNING=0 in the environment leaves the heap as it is.
void useLargePagesForTheHeap();

// Once the first frame is shown: the allocator's bounds go back to ordinary
// ones and what start-up left free is given back, so that large blocks and
// a later peak (downloads) are returned to the system.
void settleHeap();

}  // namespace ostrel::host
