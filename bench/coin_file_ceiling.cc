// The file-system ceiling of coin creation: writes new coin files the way the
// service does, with nothing else around it, and counts them per second.
//
// Each file is a six-line coin file of a creation's usual size, written under
// a new six-byte name by the service's own atomic file writer (an unnamed
// file linked into place, or a named temporary renamed into place where the
// file system offers no unnamed files).
//
// Usage: coin_file_ceiling DIR THREADS SECONDS MAX_FILES
// Writes into DIR (which must exist) on THREADS threads until SECONDS have
// passed or MAX_FILES files are written, whichever comes first.
// Prints: threads=N files=F seconds=S files_per_s=R method=unnamed|named failures=X
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "system/whole_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kMaxThreads = 256;
// What a benchmark creation stores besides its name and signature.
constexpr std::string_view kValueLine = "100";
constexpr std::string_view kAmountLine = "1000";
constexpr std::string_view kMetadata = "A coin made by the load benchmark";

// The base-62 text of value in exactly width digits.
std::string base62(std::uint64_t value, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int k = width - 1; k >= 0; --k) {
    digits[static_cast<std::size_t>(k)] = kAlphabet[value % kAlphabet.size()];
    value /= kAlphabet.size();
  }
  return digits;
}

// Sixteen lowercase hexadecimal digits, as long as a coin signature.
std::string hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return std::string(text, 16);
}

// The coin file of a new coin: abbreviation, value, amount, signature, timestamp, metadata.
std::string coinFileContent(const std::string& abbreviation, std::uint64_t serial) {
  std::string content;
  content.reserve(96);
  content.append(abbreviation).push_back('\n');
  content.append(kValueLine).push_back('\n');
  content.append(kAmountLine).push_back('\n');
  content.append(hex16(serial * 0x9E3779B97F4A7C15ull)).push_back('\n');
  content.append(std::to_string(static_cast<long long>(std::time(nullptr)))).push_back('\n');
  content.append(kMetadata);
  return content;
}

// Whether this file system offers unnamed files, the writer's first way.
bool offersUnnamedFiles() {
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct Totals {
  std::atomic<std::uint64_t> claimed{0};
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> failures{0};
};

// Writes files named by the thread's two-digit prefix until the deadline or the shared cap.
void writeFiles(unsigned thread, Clock::time_point deadline, std::uint64_t maxFiles, Totals& totals) {
  const std::string prefix = base62(thread, 2);
  for (std::uint64_t counter = 0; Clock::now() < deadline; ++counter) {
    const std::uint64_t serial = totals.claimed.fetch_add(1, std::memory_order_relaxed);
    if (serial >= maxFiles) return;
    const std::string name = prefix + base62(counter, 4);
    if (corvane::replaceFile("./" + name, coinFileContent(name, serial))) {
      totals.written.fetch_add(1, std::memory_order_relaxed);
    } else if (totals.failures.fetch_add(1, std::memory_order_relaxed) > 100) {
      return;  // A full or read-only file system: no point in going on.
    }
  }
}

bool parseCount(const char* text, unsigned long long max, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= 1 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long threads = 0, seconds = 0, maxFiles = 0;
  if (argc != 5 || !parseCount(argv[2], kMaxThreads, threads) || !parseCount(argv[3], 600, seconds) ||
      !parseCount(argv[4], 14'000'000, maxFiles)) {
    std::fprintf(stderr, "usage: coin_file_ceiling DIR THREADS(1-%u) SECONDS(1-600) MAX_FILES\n", kMaxThreads);
    return 2;
  }
  if (::chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  Totals totals;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([t, deadline, maxFiles, &totals] { writeFiles(t, deadline, maxFiles, totals); });
  }
  for (std::thread& worker : workers) worker.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const std::uint64_t written = totals.written.load();
  std::printf("threads=%llu files=%llu seconds=%.3f files_per_s=%.1f method=%s failures=%llu\n", threads,
              static_cast<unsigned long long>(written), elapsed, elapsed > 0 ? written / elapsed : 0.0,
              offersUnnamedFiles() ? "unnamed" : "named", static_cast<unsigned long long>(totals.failures.load()));
  return written > 0 ? 0 : 1;
}
