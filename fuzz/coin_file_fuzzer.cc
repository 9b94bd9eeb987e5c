// Fuzzes coin files: parseCoinFile on arbitrary bytes against the file
// rules, and the round trip through coinFileContent, both from the parsed
// coin and from a coin made of arbitrary fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "coins/coin_file.h"
#include "support/fuzz_check.h"

namespace {

using corvane::Coin;

constexpr std::size_t kMaxStoredMetadataBytes = 100;
constexpr std::size_t kLinesOfAFile = 6;

bool sameCoin(const Coin& a, const Coin& b) {
  return a.Abrv == b.Abrv && a.Value == b.Value && a.Amount == b.Amount && a.Signature == b.Signature &&
         a.Timestamp == b.Timestamp && a.Metadata == b.Metadata;
}

// The n-th line-feed-separated part of content (from 0), or nullopt.
std::optional<std::string_view> part(std::string_view content, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    content.remove_prefix(end + 1);
  }
  return content.substr(0, content.find('\n'));
}

// The timestamp rule read literally: a sign, then digits, within 64 bits.
bool isStrictInt64(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  return text.size() < limit.size() || (text.size() == limit.size() && text <= limit);
}

std::int64_t clampToInt32(std::int64_t value) {
  return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// The count rule read literally: a sign and digits, else 0; once the digits
// read pass 4294967295 the nearer 32-bit bound, whatever follows.
std::int64_t lenientInt32(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > 4294967295u) {
      return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return clampToInt32(negative ? -value : value);
}

void checkParsedFile(std::string_view content) {
  const std::optional<Coin> coin = corvane::parseCoinFile(content);
  const std::optional<std::string_view> timestamp = part(content, 4);
  const bool loads = part(content, kLinesOfAFile - 1).has_value() && isStrictInt64(*timestamp);
  FUZZ_CHECK(coin.has_value() == loads);
  if (!coin) return;
  FUZZ_CHECK(coin->Abrv == *part(content, 0));
  FUZZ_CHECK(coin->Signature == *part(content, 3));
  FUZZ_CHECK(coin->Metadata.size() <= kMaxStoredMetadataBytes);
  FUZZ_CHECK(coin->Metadata == part(content, 5)->substr(0, kMaxStoredMetadataBytes));
  FUZZ_CHECK(coin->Value == lenientInt32(*part(content, 1)));
  FUZZ_CHECK(coin->Amount == lenientInt32(*part(content, 2)));
  const std::optional<Coin> again = corvane::parseCoinFile(corvane::coinFileContent(*coin));
  FUZZ_CHECK(again && sameCoin(*again, *coin));
}

std::string lineOf(FuzzedDataProvider& input) {
  std::string text = input.ConsumeRandomLengthString(16);
  text.erase(std::find(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// A coin of arbitrary fields comes back with its 64-bit counts clamped to
// 32 bits, and its metadata cut to 100 bytes and then to its first line.
void checkWrittenCoin(FuzzedDataProvider& input) {
  Coin coin;
  coin.Abrv = lineOf(input);
  coin.Signature = lineOf(input);
  coin.Value = input.ConsumeIntegral<std::int64_t>();
  coin.Amount = input.ConsumeIntegral<std::int64_t>();
  coin.Timestamp = input.ConsumeIntegral<std::int64_t>();
  coin.Metadata = input.ConsumeRemainingBytesAsString();
  const std::string content = corvane::coinFileContent(coin);
  FUZZ_CHECK(std::count(content.begin(), content.end(), '\n') >= 5);
  const std::optional<Coin> back = corvane::parseCoinFile(content);
  FUZZ_CHECK(back.has_value());
  Coin expected = coin;
  expected.Value = clampToInt32(coin.Value);
  expected.Amount = clampToInt32(coin.Amount);
  const std::string_view stored = std::string_view(coin.Metadata).substr(0, kMaxStoredMetadataBytes);
  expected.Metadata.assign(stored.substr(0, stored.find('\n')));
  FUZZ_CHECK(sameCoin(*back, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkParsedFile(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider input(data, size);
  checkWrittenCoin(input);
  return 0;
}
