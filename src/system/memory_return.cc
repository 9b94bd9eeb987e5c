// Memory given back to the system: the allocator's threshold for blocks of
// their own, its figures, and freed pages returned after a wave.
#include "system/memory_return.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace corvane {
namespace {

constexpr int kOwnMappingBytes = 256 * 1024;

// Resident bytes from /proc/self/statm (its second field, in pages); 0 when unreadable.
std::size_t residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu %llu", &size, &pages);
  std::fclose(statm);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return read == 2 && pageSize > 0 ? static_cast<std::size_t>(pages * static_cast<unsigned long long>(pageSize)) : 0;
}

}  // namespace

void returnLargeBlocksWhenFreed() {
#ifdef M_MMAP_THRESHOLD
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

void returnFreedMemory() { ::malloc_trim(0); }

MemoryFigures memoryFigures() {
  MemoryFigures figures;
  figures.resident = residentBytes();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = ::mallinfo2();
  const std::size_t inUse = info.uordblks + info.hblkhd;
  figures.keptFree = figures.resident > inUse ? figures.resident - inUse : 0;
#endif
  return figures;
}

bool WaveReturn::look() {
  if (!due(memoryFigures().keptFree)) return false;
  returnFreedMemory();
  returned(memoryFigures().keptFree);
  return true;
}

bool WaveReturn::due(std::size_t keptFree) {
  mark_ = std::min(mark_, keptFree);
  return keptFree >= mark_ + wave_;
}

}  // namespace corvane
