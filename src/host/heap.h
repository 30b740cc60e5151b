#pragma once

namespace ostrel::host {

// Lets the heap the program starts with be backed by large pages where the
// system allows it. Call first thing in main(), before any thread starts.
void useLargePagesForTheHeap();

// Once start-up is over: freed memory at the heap's end goes back to the
// system again, so that a peak (downloads) does not stay.
void settleHeap();

}  // namespace ostrel::host
