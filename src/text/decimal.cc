// Decimal text to integers and back, under the service's own number rules.
#include "text/decimal.h"

#include <charconv>
#include <limits>

namespace corvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A text with its sign taken off. digits is a view into the caller's text, still unchecked: it may
// be empty or hold other bytes.
struct SignedText {
  bool negative = false;
  std::string_view digits;
};

// Splits an optional leading sign from the digits that follow it.
SignedText splitSign(std::string_view text) {
  SignedText result;
  // At most one sign is taken: "+-5" leaves "-5", which the callers' digit tests then refuse.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  result.digits = text;
  return result;
}

bool allDigits(std::string_view digits) {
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
    // Tests value * 10 + digit > limit without computing it. With limit 2147483647, value
    // 214748364 and digit 8, (limit - 8) / 10 is 214748363, so the loop stops; with limit
    // 2147483648 it goes on. limit must be at least 9, or the subtraction could wrap.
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
  // The signed range holds one more negative value than positive, so "-2147483648" parses as
  // 32-bit while "2147483648" gives nullopt.
  const std::uint64_t limit = parts.negative ? maxPositive + 1 : maxPositive;
  const std::uint64_t magnitude = saturatedMagnitude(parts.digits, limit);
  if (magnitude > limit) return std::nullopt;
  return static_cast<Int>(signedValue(parts.negative, magnitude));
}

// Digits needed for value, 1 for zero. writeUnsigned32 places its first byte by this count, so it
// must be exact.
std::size_t decimalLength(std::uint32_t value) {
  if (value < 100000) {
    if (value < 100) return value < 10 ? 1 : 2;
    if (value < 1000) return 3;
    return value < 10000 ? 4 : 5;
  }
  if (value < 10000000) return value < 1000000 ? 6 : 7;
  if (value < 100000000) return 8;
  return value < 1000000000 ? 9 : 10;
}

// Writes value in decimal straight into place, two digits at a time from the right.
char* writeUnsigned32(char* out, std::uint32_t value) {
  static constexpr char kDigitPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The length is needed first because digits are produced from the right: 12345 takes five bytes,
  // filled with 45, then 23, then the lone 1.
  char* const end = out + decimalLength(value);
  char* digit = end;
  while (value >= 100) {
    const std::uint32_t pair = value % 100;
    value /= 100;
    digit -= 2;
    digit[0] = kDigitPairs[2 * pair];
    digit[1] = kDigitPairs[2 * pair + 1];
  }
  // One or two digits remain. A lone digit must not go through the pair table, which would write a
  // zero into the byte before out.
  if (value >= 10) {
    digit[-2] = kDigitPairs[2 * value];
    digit[-1] = kDigitPairs[2 * value + 1];
  } else {
    digit[-1] = static_cast<char>('0' + value);
  }
  return end;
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
    // Stopping here keeps magnitude far from 64-bit overflow, and it makes the order of tests
    // matter: "4294967296x" gives the upper bound, while "3000000000x" reads on to the x and gives
    // 0.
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
  // A magnitude of limit + 1 marks overflow and is cut back to limit, which signedValue can
  // represent.
  return signedValue(parts.negative, magnitude > limit ? limit : magnitude);
}

char* writeDecimal(char* out, std::int64_t value) {
  // Prices, stocks and timestamps nearly always fit 32 bits with their sign,
  // where digits come cheaper.
  constexpr std::int64_t kUnsigned32Max = 0xFFFFFFFF;
  if (value >= 0 && value <= kUnsigned32Max) return writeUnsigned32(out, static_cast<std::uint32_t>(value));
  if (value < 0 && value >= -kUnsigned32Max) {
    *out++ = '-';
    // Negating in 64 bits can't overflow here, and the result is at most 4294967295, so it fits
    // the unsigned 32-bit writer.
    return writeUnsigned32(out, static_cast<std::uint32_t>(-value));
  }
  // The most negative value takes 19 digits and a sign, exactly kMaxDecimalSize, so to_chars has
  // room for every value.
  return std::to_chars(out, out + kMaxDecimalSize, value).ptr;
}

void appendDecimal(std::string& out, std::int64_t value) {
  char digits[kMaxDecimalSize];
  out.append(digits, writeDecimal(digits, value));
}

}  // namespace corvane
