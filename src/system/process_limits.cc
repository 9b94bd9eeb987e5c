// Process limits: raising the open-files limit, and sizing the server's
// threads to the CPUs and to that limit.
#include "system/process_limits.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace corvane {
namespace {

// The CPUs this process may run on (its affinity, not the machine's count).
std::size_t cpuCount() {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cpus));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The server threads the open-files limit affords. Each holds four
// descriptors for good (epoll, eventfd, timerfd and its listening duplicate);
// together they take at most a quarter of the limit, so that connections and
// coin files keep the rest.
std::size_t affordableThreadCount() {
  constexpr rlim_t kDescriptorsPerThread = 4;
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(std::max<rlim_t>(1, limit.rlim_cur / (4 * kDescriptorsPerThread)));
}

}  // namespace

std::uint64_t openFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t raiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return openFileLimit();
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return openFileLimit();
}

bool canAllocate(std::size_t bytes) {
  // Volatile, so that the compiler keeps an allocation whose block is never used.
  void* volatile block = std::malloc(bytes);
  const bool allocated = block != nullptr;
  std::free(block);
  return allocated;
}

std::size_t serverThreadCount() { return std::min(cpuCount(), affordableThreadCount()); }

}  // namespace corvane
