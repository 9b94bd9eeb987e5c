// Coin files: their six-line format, their names, and reading, writing and removing one.
#include "coins/coin_file.h"

#include <unistd.h>

#include <cstdio>

#include "text/decimal.h"
#include "system/whole_file.h"

namespace corvane {
namespace {

// Turns a Coin into six lines of text and back, and moves that text to and from a file in the
// working directory named by the coin's Abrv. Each operation checks the name before it builds a
// path: writing and removing take whatever isCoinFileName passes, while reading also demands the
// length range below. readCoinFile reports failure through its result without printing, and
// loadCoin adds the printed line.
constexpr std::size_t kMinFileNameLength = 3;
constexpr std::size_t kMaxFileNameLength = 6;
constexpr char kReadFailureLine[] = "[!] Failed to read a file!\n";

std::string pathOf(std::string_view name) { return "./" + std::string(name); }

}  // namespace

std::string coinFileContent(const Coin& coin) {
  std::string content;
  // The spare 64 bytes hold the numbers and line feeds: two 32-bit decimals, a 64-bit one and five
  // line feeds take at most 11 + 11 + 20 + 5 = 47.
  content.reserve(coin.Abrv.size() + coin.Signature.size() + kMaxStoredMetadata + 64);
  content += coin.Abrv;
  content.push_back('\n');
  appendDecimal(content, coin.Value);
  content.push_back('\n');
  appendDecimal(content, coin.Amount);
  content.push_back('\n');
  content += coin.Signature;
  content.push_back('\n');
  appendDecimal(content, coin.Timestamp);
  content.push_back('\n');
  content.append(std::string_view(coin.Metadata).substr(0, kMaxStoredMetadata));
  return content;
}

std::optional<Coin> parseCoinFile(std::string_view content) {
  std::string_view lines[6];
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = content.find('\n');
    // Only the sixth line may lack a line feed. Content ending right after its fifth line feed
    // still parses, with empty metadata; whatever follows a sixth line feed is ignored.
    if (end == std::string_view::npos) {
      if (i < 5) return std::nullopt;
      lines[i] = content;
      break;
    }
    lines[i] = content.substr(0, end);
    content.remove_prefix(end + 1);
  }
  // The timestamp is the one number that can reject a file here; Value and Amount go through the
  // lenient parser, whose result is taken as it is.
  const std::optional<std::int64_t> timestamp = parseStrictInt64(lines[4]);
  if (!timestamp) return std::nullopt;
  Coin coin;
  coin.Abrv.assign(lines[0]);
  coin.Value = parseLenientInt32(lines[1]);
  coin.Amount = parseLenientInt32(lines[2]);
  coin.Signature.assign(lines[3]);
  coin.Timestamp = *timestamp;
  coin.Metadata.assign(lines[5].substr(0, kMaxStoredMetadata));
  return coin;
}

bool isCoinFileName(std::string_view name) {
  // A line feed would shift the lines of the file written under the name, and
  // its first line would then name another coin's file.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Entries of other lengths are passed over without being read.
bool isScannedName(std::string_view name) {
  return name.size() >= kMinFileNameLength && name.size() <= kMaxFileNameLength && isCoinFileName(name);
}

bool dumpCoin(const Coin& coin) {
  if (!isCoinFileName(coin.Abrv)) return false;
  return replaceFile(pathOf(coin.Abrv), coinFileContent(coin));
}

bool removeCoinFile(std::string_view name) {
  if (!isCoinFileName(name)) return false;
  // c_str() ends at the first NUL, so a name holding one would reach another file; the check above
  // rules that out. A file that does not exist also gives false.
  return ::unlink(pathOf(name).c_str()) == 0;
}

CoinFileRead readCoinFile(std::string_view name) {
  CoinFileRead result;
  // A name outside the scan leaves the result at its defaults, no coin and not unreadable, so
  // loadCoin prints nothing for it. Content that fails to parse ends the same way.
  if (!isScannedName(name)) return result;
  const std::optional<std::string> content = readWholeFile(pathOf(name), kMaxCoinFileSize);
  if (!content) {
    result.unreadable = true;
    return result;
  }
  result.coin = parseCoinFile(*content);
  return result;
}

void printReadFailures(std::size_t count) {
  // The size less one leaves out the literal's terminating NUL.
  for (std::size_t i = 0; i < count; ++i) std::fwrite(kReadFailureLine, 1, sizeof kReadFailureLine - 1, stdout);
}

std::optional<Coin> loadCoin(std::string_view name) {
  CoinFileRead read = readCoinFile(name);
  if (read.unreadable) printReadFailures(1);
  return std::move(read.coin);
}

}  // namespace corvane
