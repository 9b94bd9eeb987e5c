/*
 * Converts between decimal text and integers. Each parser splits off one optional sign, gathers
 * the digits as an unsigned magnitude and applies the sign last, so the most negative value is
 * reached without signed overflow. The parsers differ on malformed or out-of-range text: the
 * strict ones return no value, the others return 0 or the nearest limit. The functions share no
 * state.
 */
#include "decimal.h"

#include <charconv>
#include <limits>

namespace corvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct SignedText {
  bool negative = false;
  std::string_view digits;
};

// Splits an optional leading sign from the digits that follow it.
SignedText splitSign(std::string_view text) {
  SignedText result;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  result.digits = text;
  return result;
}

bool allDigits(std::string_view digits) {
  // An empty run is no number, so an empty text or a lone sign fails here.
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Magnitude of a run of digits, saturated at limit + 1 so it never wraps.
std::uint64_t saturatedMagnitude(std::string_view digits, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap. With limit 2147483647 and value
    // 214748364, digit 7 gives 2147483640 / 10 = 214748364 and goes on, while digit 8 gives
    // 214748363 and saturates.
    if (value > (limit - digit) / 10) return limit + 1;
    value = value * 10 + digit;
  }
  return value;
}

// Applies the sign to a magnitude known to fit the range [-(maxPositive+1), maxPositive].
std::int64_t signedValue(bool negative, std::uint64_t magnitude) {
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negate in unsigned arithmetic: well defined for the most negative value too.
  return static_cast<std::int64_t>(0 - magnitude);
}

template <typename Int>
std::optional<Int> parseStrict(std::string_view text) {
  const SignedText parts = splitSign(text);
  if (!allDigits(parts.digits)) return std::nullopt;
  const std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  // The negative side reaches one further: for 32 bits "-2147483648" is accepted and "2147483648"
  // is not.
  const std::uint64_t limit = parts.negative ? maxPositive + 1 : maxPositive;
  const std::uint64_t magnitude = saturatedMagnitude(parts.digits, limit);
  if (magnitude > limit) return std::nullopt;
  return static_cast<Int>(signedValue(parts.negative, magnitude));
}

}  // namespace

std::int64_t parseLenientInt32(std::string_view text) {
  constexpr std::uint64_t kUnsigned32Max = 4294967295u;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  const SignedText parts = splitSign(text);
  if (parts.digits.empty()) return 0;
  std::uint64_t magnitude = 0;
  for (char c : parts.digits) {
    if (!isDigit(c)) return 0;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // Returning here keeps magnitude from wrapping, and leaves the remaining characters unread:
    // "4294967296x" gives the limit, while "3000000000x" reaches the x and gives 0.
    if (magnitude > kUnsigned32Max) return parts.negative ? kMin : kMax;
  }
  if (parts.negative) {
    return magnitude > static_cast<std::uint64_t>(kMax) + 1 ? kMin : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(magnitude);
}

std::optional<std::int32_t> parseStrictInt32(std::string_view text) { return parseStrict<std::int32_t>(text); }

std::optional<std::int64_t> parseStrictInt64(std::string_view text) { return parseStrict<std::int64_t>(text); }

std::int64_t parseClampedInt64(std::string_view text) {
  const SignedText parts = splitSign(text);
  if (!allDigits(parts.digits)) return 0;
  const std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = parts.negative ? maxPositive + 1 : maxPositive;
  const std::uint64_t magnitude = saturatedMagnitude(parts.digits, limit);
  return signedValue(parts.negative, magnitude > limit ? limit : magnitude);
}

void appendDecimal(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room; it writes
  // no terminator, hence the append up to result.ptr.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace corvane
