// Memory given back to the system: large blocks mapped on their own, so that
// a server's resident memory comes back near idle after a wave of clients.
#pragma once

namespace corvane {

// Blocks from 256 KiB up (a large head's buffer, a long target, a long
// answer) are mapped on their own and go back to the system when freed:
// otherwise the memory of connections closed on one thread stays in that
// thread's arena, and waves of large requests over many threads add up far
// past the budgets. Call it once at start, before the threads.
void returnLargeBlocksWhenFreed();

}  // namespace corvane
