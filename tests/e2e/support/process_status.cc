/*
 * Scans the status file for a line starting with the key and a colon; std::stoll skips leading
 * blanks and stops before the unit.
 */
#include "support/process_status.h"

#include <fstream>
#include <string>

namespace corvane::testing {

long long statusKiB(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace corvane::testing
