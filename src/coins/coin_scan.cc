// The start-up scan: every coin file of the working directory loaded into the market's coins.
#include "coins/coin_scan.h"

#include <dirent.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "coins/coin_file.h"
#include "system/whole_file.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxScanThreads = 8;

std::vector<std::string> sortedDirectoryEntries() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

struct ScanResult {
  CoinMap coins;
  std::size_t readFailures = 0;
};

// Reads and parses the coin files names[begin, end), which are in ascending order.
ScanResult scanNames(const std::vector<std::string>& names, std::size_t begin, std::size_t end) {
  ScanResult result;
  for (std::size_t i = begin; i < end; ++i) {
    CoinFileRead read = readCoinFile(names[i]);
    if (read.unreadable) ++result.readFailures;
    if (read.coin) result.coins.emplace_hint(result.coins.end(), names[i], std::move(*read.coin));
  }
  return result;
}

}  // namespace

CoinMap scanCoinFiles(std::size_t threadLimit) {
  std::vector<std::string> names = sortedDirectoryEntries();
  removeLeftoverTemporaryFiles(names);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return !isScannedName(name); }),
              names.end());
  // Reading is independent per file, so a large market is read by several
  // threads; each fills its own map over a contiguous range of names.
  const std::size_t workers =
      std::clamp<std::size_t>(names.size() / kNamesPerScanThread, 1, std::max<std::size_t>(threadLimit, 1));
  std::vector<ScanResult> results(workers);
  // What a range's reading threw (no memory), rethrown here once every thread has ended.
  std::vector<std::exception_ptr> failures(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    const auto scanRange = [&names, &results, &failures, w, workers] {
      try {
        results[w] = scanNames(names, names.size() * w / workers, names.size() * (w + 1) / workers);
      } catch (...) {
        failures[w] = std::current_exception();
      }
    };
    try {
      threads.emplace_back(scanRange);
    } catch (const std::system_error&) {
      scanRange();  // no thread to spare: this range is read here
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  CoinMap coins;
  for (ScanResult& result : results) {
    printReadFailures(result.readFailures);
    coins.merge(result.coins);
  }
  return coins;
}

CoinMap scanCoinFiles() {
  return scanCoinFiles(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxScanThreads));
}

}  // namespace corvane
