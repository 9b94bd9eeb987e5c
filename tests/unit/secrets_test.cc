// Secrets: the coin signature and the comparison of secrets.
#include "system/secrets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sample_coins.h"

namespace corvane {
namespace {

using namespace corvane::test;

using namespace std::string_literals;

TEST(SignatureMatches, OnlyTheExactBytesMatch) {
  struct Case {
    std::string given;
    bool matches;
  };
  // Each wrong value is a near miss: a letter in the other case, another first digit, one digit
  // short, one too many. The last has a NUL added, which a comparison of C strings would stop at
  // and accept.
  const Case cases[] = {
      {kSignature, true},
      {"0123456789abcdeF", false},
      {"1123456789abcdef", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"", false},
      {"0123456789abcdef\0"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(signatureMatches(c.given, kSignature), c.matches) << "given: " << c.given;
  EXPECT_TRUE(signatureMatches("", ""));
}

TEST(GenerateSignature, GivesSixteenLowercaseHexDigits) {
  // Repeated because the value changes from call to call: a lost leading zero, say, would shorten
  // only some of them.
  for (int i = 0; i < 50; ++i) {
    const std::string signature = generateSignature();
    EXPECT_EQ(signature.size(), 16u) << signature;
    EXPECT_TRUE(isLowercaseHex(signature)) << signature;
  }
}

TEST(GenerateSignature, ManyCallsAreAllDistinct) {
  constexpr int kCount = 2000;
  std::set<std::string> seen;
  for (int i = 0; i < kCount; ++i) seen.insert(generateSignature());
  // A set keeps equal values once, so any repeat makes it smaller than the number of calls.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace corvane
