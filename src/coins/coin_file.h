// Coin files: their six-line format, their names, and reading, writing and removing one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "coins/coin.h"

namespace corvane {

// The six-line coin file content of the record, without a final line feed.
[[nodiscard]] std::string coinFileContent(const Coin& coin);

// Parses a coin file's content; nullopt when it has fewer than six lines or
// its fifth line is no signed 64-bit decimal.
[[nodiscard]] std::optional<Coin> parseCoinFile(std::string_view content);

// True when name is a single entry of the working directory that a six-line
// coin file can be written under: not empty, not "." or "..", and holding no
// "/", no NUL byte and no line feed.
[[nodiscard]] bool isCoinFileName(std::string_view name);

// True for the entries that the start-up scan reads: coin file names of 3 to 6 bytes.
[[nodiscard]] bool isScannedName(std::string_view name);

// Replaces the coin file named by the record's Abrv atomically (a temporary
// file renamed over it). A new file gets mode 0600; a replaced one keeps the
// 0777 bits of the file it replaces. Returns false when nothing was written.
[[nodiscard]] bool dumpCoin(const Coin& coin);

// Removes the coin file of that name. Returns false when nothing was removed.
[[nodiscard]] bool removeCoinFile(std::string_view name);

// The most bytes the start-up scan reads of one coin file: far beyond any
// real one (a written coin file keeps 100 bytes of metadata), and a bound on
// what an endless file, such as a link to one under /proc, can make it hold.
constexpr std::size_t kMaxCoinFileSize = 16 << 20;

// What reading the coin file of one directory entry gave.
struct CoinFileRead {
  std::optional<Coin> coin;  // nullopt when not scanned, unreadable or not parsed
  bool unreadable = false;   // the file could not be read at all, or is longer than kMaxCoinFileSize
};

// Reads and parses the coin file of a directory entry, printing nothing.
[[nodiscard]] CoinFileRead readCoinFile(std::string_view name);

// Prints the failure line "[!] Failed to read a file!" count times.
void printReadFailures(std::size_t count);

// Reads the coin file of a directory entry. Returns nullopt when the name is
// not 3 to 6 bytes or holds a line feed, the file can't be read, is no
// regular file once links are followed or holds more than kMaxCoinFileSize
// bytes (after printing the failure line), or its content does not parse.
[[nodiscard]] std::optional<Coin> loadCoin(std::string_view name);

}  // namespace corvane
