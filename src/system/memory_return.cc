// Memory given back to the system: the allocator's threshold for blocks of
// their own, and freed pages returned after a wave.
#include "system/memory_return.h"

#include <malloc.h>

namespace corvane {
namespace {

constexpr int kOwnMappingBytes = 256 * 1024;

}  // namespace

void returnLargeBlocksWhenFreed() {
#ifdef M_MMAP_THRESHOLD
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace corvane
