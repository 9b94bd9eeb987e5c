// The coin record: making a new one, and its JSON forms.
#include "coins/coin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "sample_coins.h"

namespace corvane {
namespace {

using namespace corvane::test;

// Compares the JSON of a record with complete literal strings, and a newly made record with
// bounds, because its signature and time change from call to call. coinJson starts from an empty
// string and returns what appendCoinJson adds, so a test sees the whole object. The NewCoin tests
// call the function directly and share no state.
std::string coinJson(const Coin& coin, SignatureView view) {
  std::string out;
  appendCoinJson(out, coin, view);
  return out;
}

TEST(AppendCoinJson, WritesTheSixFieldsInOrder) {
  const Coin coin = makeCoin("ABC", -5, 0, "<b>&");
  EXPECT_EQ(coinJson(coin, SignatureView::kShown),
            "{\"Abrv\":\"ABC\",\"Value\":-5,\"Amount\":0,\"Signature\":\"0123456789abcdef\","
            "\"Timestamp\":1638316800,\"Metadata\":\"\\u003cb\\u003e\\u0026\"}");
}

// The Signature key remains with an empty text, so both views have the same six keys.
TEST(AppendCoinJson, WithheldSignatureIsEmpty) {
  const Coin coin = makeCoin("ABC", 420, 8, "meta");
  EXPECT_EQ(coinJson(coin, SignatureView::kWithheld),
            "{\"Abrv\":\"ABC\",\"Value\":420,\"Amount\":8,\"Signature\":\"\","
            "\"Timestamp\":1638316800,\"Metadata\":\"meta\"}");
}

TEST(NewCoin, MakesAFreshRecord) {
  // Two clock readings enclose the call, since the exact second cannot be predicted.
  const std::time_t before = std::time(nullptr);
  const Coin coin = NewCoin("ABC", "meta", -5, INT64_MAX);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(coin.Abrv, "ABC");
  EXPECT_EQ(coin.Value, -5);
  EXPECT_EQ(coin.Amount, INT64_MAX);
  EXPECT_EQ(coin.Metadata, "meta");
  EXPECT_EQ(coin.Signature.size(), 16u);
  EXPECT_TRUE(isLowercaseHex(coin.Signature)) << coin.Signature;
  EXPECT_GE(coin.Timestamp, static_cast<std::int64_t>(before));
  EXPECT_LE(coin.Timestamp, static_cast<std::int64_t>(after));
}

TEST(NewCoin, KeepsTheFirst100BytesOfMetadata) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  const Case cases[] = {{0, 0}, {99, 99}, {100, 100}, {101, 100}, {150, 100}};
  for (const Case& c : cases) {
    std::string metadata;
    // The repeating alphabet shows which end was cut: the last 100 of 150 bytes would begin with
    // 'y', not 'a'.
    for (std::size_t i = 0; i < c.length; ++i) metadata.push_back(static_cast<char>('a' + i % 26));
    const Coin coin = NewCoin("ABC", metadata, 1, 1);
    EXPECT_EQ(coin.Metadata, metadata.substr(0, c.kept)) << "metadata length: " << c.length;
  }
}

TEST(NewCoin, SignaturesDifferForTheSameInput) {
  EXPECT_NE(NewCoin("ABC", "same metadata", 1, 1).Signature, NewCoin("ABC", "same metadata", 1, 1).Signature);
}

}  // namespace
}  // namespace corvane
