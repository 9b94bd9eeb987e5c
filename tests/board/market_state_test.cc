// The market as the board sees it: which listings it reads, whole or a
// piece at a time, what each listing changes from the last in place, and the
// first sight each coin keeps.
#include "market_state.h"

#include <tuple>

#include <gtest/gtest.h>

#include "fake_market.h"
#include "listing_reader.h"

namespace corvane::board {
namespace {

using Keys = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The listing in body, read in one go or a piece at a time; nullopt when it is none.
std::optional<Listing> readListing(std::string_view body, bool inPieces = false) {
  Listing listing;
  ListingReader reader(body, [&](std::string_view key, const ListedCoin& coin) { listing.emplace_back(key, coin); });
  const Clock::time_point until = inPieces ? Clock::time_point::min() : Clock::time_point::max();
  ListingReader::Outcome outcome;
  while ((outcome = reader.read(until)) == ListingReader::Outcome::kReading) {
  }
  if (outcome == ListingReader::Outcome::kNoListing) return std::nullopt;
  return listing;
}

// Whether the reader without a sink takes body for a listing.
bool isListing(std::string_view body) {
  ListingReader reader(body, nullptr);
  return reader.read(Clock::time_point::max()) == ListingReader::Outcome::kListing;
}

TEST(ListingReader, ReadsTheMarketsMembersAndLeavesOutOtherShapes) {
  const auto listing = readListing(
      R"({"ABC":{"Abrv":"XYZ","Value":-9223372036854775808,"Amount":9223372036854775807,"Timestamp":3},)"
      R"("FLT":{"Abrv":"FLT","Value":1.5,"Amount":1,"Timestamp":1},)"
      R"("BIG":{"Abrv":"BIG","Value":9223372036854775808,"Amount":1,"Timestamp":1},)"
      R"("NUM":{"Abrv":7,"Value":1,"Amount":1,"Timestamp":1},)"
      R"("NUL":{"Abrv":null,"Value":1,"Amount":1,"Timestamp":1},)"
      R"("OBJ":{"Abrv":"OBJ","Value":{"Value":1},"Amount":1,"Timestamp":1},)"
      R"("MIS":{"Abrv":"MIS","Value":1,"Amount":1},)"
      R"("ARR":[1,2],"STR":"coin","TOP":7,)"
      R"("TWO":{"Abrv":"TWO","Value":"one","Value":2,"Amount":1,"Timestamp":1,"Amount":[3]},)"
      R"("A\u00e9\n":{"Abrv":"\u2028<\"\\","Value":2,"Amount":3,"Timestamp":4,"Deep":{"Abrv":[{"Value":"x"}]}},)"
      R"("":{"Abrv":"","Value":0,"Amount":0,"Timestamp":0,"Extra":true}})"
      "\n");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 3u);
  const auto& [abcKey, abc] = (*listing)[0];
  EXPECT_EQ(abcKey, "ABC");
  EXPECT_EQ(abc.Abrv, "XYZ");
  EXPECT_EQ(abc.Value, INT64_MIN);
  EXPECT_EQ(abc.Amount, INT64_MAX);
  EXPECT_EQ(abc.Timestamp, 3);
  const auto& [escapedKey, escaped] = (*listing)[1];
  EXPECT_EQ(escapedKey, "A\xC3\xA9\n");
  EXPECT_EQ(escaped, (ListedCoin{"\xE2\x80\xA8<\"\\", 2, 3, 4})) << "escapes decoded, other members left aside";
  EXPECT_EQ((*listing)[2].first, "");
}

TEST(ListingReader, RefusesWhatIsNoObject) {
  for (const char* body : {"", " ", "[]", "null", "\"{}\"", "7", "{\"ABC\":", "<html>{}</html>", "{} {}", "{}x",
                           "{\"\xFF\":1}", "{\"A\":\"\\ud800\"}", "{\"A\":1,}"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(readListing(body));
    EXPECT_FALSE(isListing(body));
  }
  EXPECT_TRUE(readListing("{}\n"));
  EXPECT_TRUE(isListing(" {} \n"));
}

// Pieces end anywhere: inside names, strings and numbers.
TEST(ListingReader, ReadsAPieceAtATimeAsInOneGo) {
  std::string body = "{";
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "K" + std::string(i % 37, 'x') + std::to_string(i) + "\\u00e9";
    body += (i ? ",\"" : "\"") + key + "\":{\"Abrv\":\"" + key + "\",\"Value\":" + std::to_string(1000003LL * i) +
            ",\"Amount\":" + std::to_string(i) + ",\"Timestamp\":17}";
  }
  body += "}";
  ASSERT_GT(body.size(), 4u * 64 * 1024) << "more than a few pieces";
  const auto whole = readListing(body);
  const auto pieces = readListing(body, true);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(whole->size(), 3000u);
  EXPECT_EQ(*whole, *pieces);
  EXPECT_EQ((*pieces)[2999].first, "K" + std::string(2999 % 37, 'x') + "2999\xC3\xA9");

  ListingReader checking(body, nullptr);
  int reads = 1;
  while (checking.read(Clock::time_point::min()) == ListingReader::Outcome::kReading) ++reads;
  EXPECT_GE(reads, 4) << "a read with no time left reads one piece";
  EXPECT_EQ(checking.read(Clock::time_point::min()), ListingReader::Outcome::kListing) << "the outcome stays";
}

Keys keysOf(const ListingChanges& changes) {
  Keys keys;
  for (const MarketEntry* entry : changes.changed) keys.push_back(entry->first);
  return keys;
}

struct Member {
  const char* key;
  std::int64_t value;
  std::int64_t timestamp = 1;
};

// A coin as the state holds it: key, Value, StartValue, StartTime.
using Held = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;

struct Step {
  const char* what;
  std::vector<Member> listing;
  std::int64_t now;
  Keys changed;
  Keys removed;
  std::vector<Held> coins;
};

// Listings in turn, each against the state the ones before left.
TEST(MarketState, TakesEachListingInPlace) {
  const Step steps[] = {
      {"coins appear", {{"AAA", 5}, {"BBB", 6}}, 1000, {"AAA", "BBB"}, {},
       {{"AAA", 5, 5, 1000}, {"BBB", 6, 6, 1000}}},
      {"coins stay", {{"AAA", 5}, {"BBB", 6}}, 2000, {}, {}, {{"AAA", 5, 5, 1000}, {"BBB", 6, 6, 1000}}},
      {"a price and a time change, a coin appears", {{"AAA", 7}, {"BBB", 6, 2}, {"CCC", 1}}, 3000,
       {"AAA", "BBB", "CCC"}, {}, {{"AAA", 7, 5, 1000}, {"BBB", 6, 6, 1000}, {"CCC", 1, 1, 3000}}},
      {"coins leave", {{"CCC", 1}}, 4000, {}, {"AAA", "BBB"}, {{"CCC", 1, 1, 3000}}},
      {"a coin comes back and starts anew", {{"AAA", 50}, {"CCC", 1}}, 5000, {"AAA"}, {},
       {{"AAA", 50, 50, 5000}, {"CCC", 1, 1, 3000}}},
      {"names out of order", {{"CCC", 2}, {"AAA", 50}, {"BBB", 3}}, 6000, {"BBB", "CCC"}, {},
       {{"AAA", 50, 50, 5000}, {"BBB", 3, 3, 6000}, {"CCC", 2, 1, 3000}}},
      {"a name listed twice keeps its last member", {{"BBB", 3}, {"AAA", 51}, {"BBB", 4}, {"AAA", 52}}, 7000,
       {"AAA", "BBB"}, {"CCC"}, {{"AAA", 52, 50, 5000}, {"BBB", 4, 3, 6000}}},
      {"a name listed twice alike", {{"AAA", 52}, {"AAA", 52}, {"BBB", 4}}, 7500, {}, {},
       {{"AAA", 52, 50, 5000}, {"BBB", 4, 3, 6000}}},
      {"every coin leaves", {}, 8000, {}, {"AAA", "BBB"}, {}},
      {"coins after an empty market", {{"BBB", 9}}, 9000, {"BBB"}, {}, {{"BBB", 9, 9, 9000}}},
  };
  MarketState state;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Listing listing;
    for (const Member& member : step.listing) {
      listing.emplace_back(member.key, ListedCoin{member.key, member.value, 10, member.timestamp});
    }
    const ListingChanges changes = state.apply(listing, step.now);
    EXPECT_EQ(keysOf(changes), step.changed);
    EXPECT_EQ(changes.removed, step.removed);
    std::vector<Held> coins;
    for (const auto& [key, coin] : state.coins()) {
      coins.emplace_back(key, coin.listed.Value, coin.StartValue, coin.StartTime);
      EXPECT_EQ(coin.listed.Abrv, key);
    }
    EXPECT_EQ(coins, step.coins);
  }
}

TEST(MarketState, KeepsEachCoinWhereItIsAcrossListings) {
  MarketState state;
  state.apply({{"AAA", {"AAA", 1, 1, 1}}, {"BBB", {"BBB", 1, 1, 1}}}, 1);
  const BoardCoin* held = &state.coins().at("BBB");
  const ListingChanges changes = state.apply({{"AAA", {"AAA", 1, 1, 1}}, {"BBB", {"BBB", 2, 1, 1}}}, 2);
  EXPECT_EQ(&state.coins().at("BBB"), held) << "the coin was copied, not updated in place";
  ASSERT_EQ(changes.changed.size(), 1u);
  EXPECT_EQ(&changes.changed[0]->second, held);
}

// With no time left, each call removes a few hundred coins: a market of any size is swept in slices.
TEST(MarketState, SweepsInSlices) {
  const auto listing = readListing(testing::listingBody(5000, 1, 1));
  ASSERT_TRUE(listing);
  MarketState state;
  state.apply(*listing, 1);
  state.begin(2);
  state.take("C42", ListedCoin{"C42", 43, 1, 1700000000});
  int calls = 1;
  while (!state.sweep(Clock::time_point::min())) ++calls;
  EXPECT_GE(calls, 10);
  const ListingChanges changes = state.finish();
  EXPECT_TRUE(changes.changed.empty());
  ASSERT_EQ(changes.removed.size(), 4999u);
  EXPECT_TRUE(std::is_sorted(changes.removed.begin(), changes.removed.end()));
  ASSERT_EQ(state.coins().size(), 1u);
  EXPECT_EQ(state.coins().at("C42").StartTime, 1);
}

}  // namespace
}  // namespace corvane::board
