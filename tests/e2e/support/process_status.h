// What /proc tells of a running process and of the sockets on a port, and
// the open-files limit of the test itself, for tests that bound what a
// server holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace corvane::testing {

// The field key of /proc/PID/status ("VmHWM" the peak resident memory,
// "VmRSS" the resident memory now) in KiB; -1 when it can't be read.
long long statusKiB(pid_t pid, std::string_view key);

// The descriptors the process holds open.
std::size_t openDescriptors(pid_t pid);

// Bytes sent to the sockets of the server on port and not yet read by it,
// from the kernel's tables of TCP sockets.
std::size_t unreadOnPort(int port);

// Waits, at most timeout, until the process holds at most count descriptors
// (its connections are closed); false when it does not.
bool waitForDescriptorsAtMost(pid_t pid, std::size_t count, std::chrono::milliseconds timeout);

// Waits, at most timeout, until the process's resident memory is at most kib.
bool waitForResidentAtMost(pid_t pid, long long kib, std::chrono::milliseconds timeout);

// Raises this process's soft open-files limit to at least count where the
// hard limit allows (the service started next inherits it); false when the
// limit stays under count.
bool raiseOpenFileLimit(std::size_t count);

// Waits, at most timeout, until the server on port has read every byte its clients sent.
bool waitUntilReadAll(int port, std::chrono::milliseconds timeout);

}  // namespace corvane::testing
