// What /proc tells of a running process, for tests that bound its memory.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace corvane::testing {

// The field key of /proc/PID/status ("VmHWM" the peak resident memory,
// "VmRSS" the resident memory now) in KiB; -1 when it can't be read.
long long statusKiB(pid_t pid, std::string_view key);

}  // namespace corvane::testing
