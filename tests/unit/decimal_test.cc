// The decimal rules: lenient and strict 32-bit reading, 64-bit reading, and writing.
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// Runs the decimal readers and writers over tables that pair a text with a 64-bit value. The
// readers differ in how they answer a number out of range or a bad text: the lenient and clamped
// ones return the nearest bound or 0, the strict ones an empty optional. The writers are checked
// the other way round, from value to text, and writeDecimal also for the bytes it has to leave
// untouched.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The value is 64 bits wide even for the 32-bit readers, so one table type serves both widths. In
// the reading tests text is the input; in the writing tests it is the expected output.
struct ValueCase {
  std::string text;
  std::int64_t value;
};

TEST(ParseLenientInt32, ReadsNumbersAndClampsToTheBounds) {
  const ValueCase cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"007", 7},
      {"-007", -7},
      {"2147483647", kInt32Max},
      {"2147483648", kInt32Max},
      {"-2147483648", kInt32Min},
      {"-2147483649", kInt32Min},
      {"4294967295", kInt32Max},
      {"4294967296", kInt32Max},
      {"99999999999", kInt32Max},
      {"-99999999999", kInt32Min},
      {"99999999999999999999999999999999", kInt32Max},  // far past any 64-bit value
      {"-99999999999999999999999999999999", kInt32Min},
      {"00000000000000000000000000000005", 5},  // leading zeros never reach the bound
  };
  for (const ValueCase& c : cases) EXPECT_EQ(parseLenientInt32(c.text), c.value) << "text: " << c.text;
}

TEST(ParseLenientInt32, TextThatIsNoNumberGivesZero) {
  // 4294967295x is the edge of this rule: its digits reach 4294967295 but do not pass it, so the x
  // still decides and the result is 0. One more, 4294967296x, gives the bound instead.
  for (const std::string text : {"", "+", "-", " 7", "7 ", "7.5", "1_000", "0x10", "abc", "12a", "+-1", "--1",
                                 "1e3", "4294967295x", "-4294967295x"}) {
    EXPECT_EQ(parseLenientInt32(text), 0) << "text: " << text;
  }
}

// The range is tested at each digit, so the bound wins over a bad character
// that comes only after the digits have passed 4294967295.
TEST(ParseLenientInt32, BoundReachedBeforeABadCharacterStands) {
  // In 42949672960 with a trailing space, the first ten digits already make 4294967296, so the
  // result is settled as the upper bound before the space is looked at.
  const ValueCase cases[] = {
      {"99999999999a", kInt32Max},
      {"-99999999999a", kInt32Min},
      {"4294967296x", kInt32Max},
      {"-4294967296x", kInt32Min},
      {"42949672960 ", kInt32Max},
      {"2147483648x", 0},  // past the signed bound but not yet past 4294967295
  };
  for (const ValueCase& c : cases) EXPECT_EQ(parseLenientInt32(c.text), c.value) << "text: " << c.text;
}

TEST(ParseStrictInt32, AcceptsSignedDigitsInRange) {
  const ValueCase cases[] = {
      {"2147483647", kInt32Max},
      {"-2147483648", kInt32Min},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"+0000000000000000000000000000001", 1},
  };
  for (const ValueCase& c : cases) {
    // The cast loses nothing because the values in this table fit 32 bits. Comparing with a filled
    // optional keeps a rejected text from passing as the number 0.
    EXPECT_EQ(parseStrictInt32(c.text), std::optional<std::int32_t>(static_cast<std::int32_t>(c.value)))
        << "text: " << c.text;
  }
}

TEST(ParseStrictInt32, RejectsEverythingElse) {
  // Numbers out of range are refused here, not clamped. 4294967296 is 2^32 and
  // 18446744073709551616 is 2^64, so a reader that let its sum wrap round would take them for 0
  // and accept them.
  for (const std::string text : {"2147483648", "-2147483649", "4294967296", "1.5", "1e3", "0x10", "1_000", "abc",
                                 "+", "-", " 5", "5 ", "", "+-5", "5-", "99999999999999999999999999999999",
                                 "-99999999999999999999999999999999", "18446744073709551616"}) {
    EXPECT_EQ(parseStrictInt32(text), std::nullopt) << "text: " << text;
  }
}

TEST(ParseStrictInt64, AcceptsTheBoundsAndRejectsOnePastEach) {
  EXPECT_EQ(parseStrictInt64("9223372036854775807"), kInt64Max);
  EXPECT_EQ(parseStrictInt64("-9223372036854775808"), kInt64Min);
  EXPECT_EQ(parseStrictInt64("+5"), 5);
  EXPECT_EQ(parseStrictInt64("-5"), -5);
  EXPECT_EQ(parseStrictInt64("0001638316800"), 1638316800);
  // 18446744073709551615 is 2^64 - 1, which would turn into -1 if an unsigned sum were simply
  // converted to signed.
  for (const std::string text : {"9223372036854775808", "-9223372036854775809", "18446744073709551615",
                                 "18446744073709551616", "99999999999999999999", "", "+", "-", "5x", " 5", "5 ",
                                 "1.0"}) {
    EXPECT_EQ(parseStrictInt64(text), std::nullopt) << "text: " << text;
  }
}

// The port rule: a signed decimal clamped to 64 bits, anything else 0.
TEST(ParseClampedInt64, ReadsThePortArgument) {
  // The reader does not hold the number to the range of a port: -1 and 65536 come back unchanged,
  // and only the 64-bit bounds clamp.
  const ValueCase cases[] = {
      {"6666", 6666},
      {"abc", 0},
      {"+080", 80},
      {"-1", -1},
      {"65536", 65536},
      {"9223372036854775807", kInt64Max},
      {"9223372036854775808", kInt64Max},
      {"-9223372036854775808", kInt64Min},
      {"-9223372036854775809", kInt64Min},
      {"99999999999999999999", kInt64Max},
      {"-99999999999999999999", kInt64Min},
      {"80x", 0},
      {"99999999999999999999x", 0},  // unlike the 32-bit rule, any bad character gives 0
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 80", 0},
      {"80 ", 0},
      {"0x50", 0},
      {"8_0", 0},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(parseClampedInt64(c.text), c.value) << "text: " << c.text;
}

TEST(AppendDecimal, WritesTheShortestForm) {
  const ValueCase cases[] = {
      {"0", 0},
      {"7", 7},
      {"-5", -5},
      {"1638316800", 1638316800},
      {"2147483648", 2147483648},
      {"9223372036854775807", kInt64Max},
      {"-9223372036854775808", kInt64Min},
  };
  for (const ValueCase& c : cases) {
    // The x already in the string shows that the digits are added after existing text and do not
    // replace it.
    std::string out = "x";
    appendDecimal(out, c.value);
    EXPECT_EQ(out, "x" + c.text) << "value: " << c.value;
  }
}

// Both forms of the one writer at every change of digit count, at the end of
// the 32-bit fast path and at the ends of the 64-bit range, with nothing
// written past the returned end.
TEST(WriteDecimal, EveryDigitCountBoundary) {
  std::vector<ValueCase> cases = {
      {"0", 0},
      {"-1", -1},
      {"999999999", 999999999},
      {"1000000000", 1000000000},
      {"-999999999", -999999999},
      {"-1000000000", -1000000000},
      {"4294967295", 4294967295},
      {"4294967296", 4294967296},
      {"-4294967295", -4294967295},
      {"-4294967296", -4294967296},
      {"9223372036854775807", kInt64Max},
      {"9223372036854775806", kInt64Max - 1},
      {"-9223372036854775808", kInt64Min},
      {"-9223372036854775807", kInt64Min + 1},
  };
  // 10^k - 1 and 10^k for every k that fits, and their negatives.
  std::int64_t power = 1;
  // Stops at 18 because 10^19 is larger than the 64-bit maximum and the multiplication would
  // overflow. For k = 3 the four rows are 999, 1000, -999 and -1000. Some rows repeat ones listed
  // above, such as k = 9, which does no harm.
  for (int k = 1; k <= 18; ++k) {
    power *= 10;
    cases.push_back({std::string(k, '9'), power - 1});
    cases.push_back({"1" + std::string(k, '0'), power});
    cases.push_back({"-" + std::string(k, '9'), -(power - 1)});
    cases.push_back({"-1" + std::string(k, '0'), -power});
  }
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    // Four bytes more than the longest number needs, so that even then some filler is left to
    // check behind it.
    char buffer[kMaxDecimalSize + 4];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // writeDecimal returns the end of what it wrote and adds no length of its own, so the length
    // is the distance from the start: 2 for -1.
    const std::string_view written(buffer, static_cast<std::size_t>(writeDecimal(buffer, c.value) - buffer));
    EXPECT_EQ(written, c.text);
    EXPECT_EQ(std::string_view(buffer + written.size(), sizeof buffer - written.size()),
              std::string(sizeof buffer - written.size(), '#'));
    std::string appended = "x";
    appendDecimal(appended, c.value);
    EXPECT_EQ(appended, "x" + c.text);
  }
}

}  // namespace
}  // namespace corvane
