// Memory given back to the system: large blocks mapped on their own, and the
// pages freed by a wave of clients returned once it has gone, so that a
// server's resident memory comes back near idle.
#pragma once

#include <cstddef>
#include <limits>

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

// Resident memory and the part of it the allocator keeps free, in bytes.
struct MemoryFigures {
  std::size_t resident = 0;  // 0 when it can't be read
  std::size_t keptFree = 0;  // resident memory beyond the blocks in use
};

// This process's figures now.
MemoryFigures memoryFigures();

// Tells, from looks at the memory taken every so often, when a wave of
// clients has gone: the memory the allocator keeps free grew by at least
// wave bytes over what it kept after the last return. Blocks in use (a
// market grown, connections still open) never count, so a service whose
// memory is really in use pays no heap walk per look.
class WaveReturn {
 public:
  explicit WaveReturn(std::size_t wave) : wave_(wave) {}

  // Looks at this process's memory and returns the freed pages when a wave
  // has gone (returnFreedMemory); true then.
  bool look();

  // The decision alone: whether a look that finds keptFree should return the
  // freed pages. Notes the figure either way.
  bool due(std::size_t keptFree);

  // Notes what the allocator keeps free after a return.
  void returned(std::size_t keptFree) { mark_ = keptFree; }

 private:
  const std::size_t wave_;
  // Kept free after the last return, or the least seen since.
  std::size_t mark_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace corvane
