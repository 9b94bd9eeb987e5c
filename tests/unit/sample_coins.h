// Sample coin records for the tests of the coin record, its files and the scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "coins/coin.h"

namespace corvane::test {

inline constexpr char kReadFailureLine[] = "[!] Failed to read a file!\n";
inline constexpr char kSignature[] = "0123456789abcdef";

inline Coin makeCoin(std::string abrv, std::int64_t value, std::int64_t amount, std::string metadata,
                     std::int64_t timestamp = 1638316800) {
  Coin coin;
  coin.Abrv = std::move(abrv);
  coin.Value = value;
  coin.Amount = amount;
  coin.Signature = kSignature;
  coin.Timestamp = timestamp;
  coin.Metadata = std::move(metadata);
  return coin;
}

// The six fields as one comparable, printable value.
inline auto fieldsOf(const Coin& coin) {
  return std::make_tuple(coin.Abrv, coin.Value, coin.Amount, coin.Signature, coin.Timestamp, coin.Metadata);
}

inline bool isLowercaseHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace corvane::test
