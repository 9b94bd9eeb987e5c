// The process's limit of open descriptors, raised at start so that a crowd
// of idle or unfinished connections cannot lock new clients out.
#include "descriptor_limit.h"

#include <sys/resource.h>

namespace corvane::board {

std::uint64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace corvane::board
