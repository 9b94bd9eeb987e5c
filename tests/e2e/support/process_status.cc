// What /proc tells of a process and of a port's sockets, the waits on them,
// and the test's own open-files limit.
#include "support/process_status.h"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until done() holds, polling; false once timeout has passed.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout, std::chrono::milliseconds pause) {
  const auto deadline = Clock::now() + timeout;
  // The condition is tested before the clock, so a timeout of 0 still gets one check and a last
  // one follows the final pause.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace

long long statusKiB(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon makes the whole key match, so "Vm" doesn't find "VmRSS". The parse skips leading
  // blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

std::size_t openDescriptors(pid_t pid) {
  const std::filesystem::path fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code error;
  std::size_t open = 0;
  // An error ends the count with what was found so far; a process that has gone gives 0.
  for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) ++open;
  return open;
}

std::size_t unreadOnPort(int port) {
  std::size_t unread = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      // In "0: 0100007F:1F90 00000000:0000 01 00000000:0000002A" the local port is 0x1F90 = 8080,
      // and the number after the last colon is the receive queue, 0x2A = 42 bytes.
      fields >> slot >> local >> remote >> state >> queues;
      const std::size_t colon = local.rfind(':'), queueColon = queues.find(':');
      if (colon == std::string::npos || queueColon == std::string::npos) continue;
      // For a listening socket that column counts connections waiting to be accepted, not bytes,
      // so it must stay out of the sum.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port || state == "0A") continue;  // 0A: listening
      unread += std::stoul(queues.substr(queueColon + 1), nullptr, 16);
    }
  }
  return unread;
}

bool waitForDescriptorsAtMost(pid_t pid, std::size_t count, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return openDescriptors(pid) <= count; }, timeout, std::chrono::milliseconds(20));
}

bool waitForResidentAtMost(pid_t pid, long long kib, std::chrono::milliseconds timeout) {
  // A process that has ended reads as -1 and so meets the bound.
  return waitUntil([&] { return statusKiB(pid, "VmRSS") <= kib; }, timeout, std::chrono::milliseconds(20));
}

bool waitUntilReadAll(int port, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return unreadOnPort(port) == 0; }, timeout, std::chrono::milliseconds(2));
}

bool raiseOpenFileLimit(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // When the hard limit is too low the soft one is left as it was, and the last line returns
  // false.
  if (limit.rlim_cur < count && limit.rlim_max >= count) {
    limit.rlim_cur = count;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  return limit.rlim_cur >= count;
}

}  // namespace corvane::testing
