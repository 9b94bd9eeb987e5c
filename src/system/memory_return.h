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

// Gives the pages of freed small blocks back to the system: after a wave of
// clients whose buffers were smaller than a block of their own, the
// allocator would otherwise keep them. Costs a walk of the heap: call it
// once a wave has gone, not per client.
void returnFreedMemory();

}  // namespace corvane
