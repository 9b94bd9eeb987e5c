// The market as the board sees it: which listings it reads, what one listing
// changes from the last, and the first sight each coin keeps.
#include "market_state.h"

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

using Keys = std::vector<std::string>;

// Seven members go in and two come out, "ABC" and the empty key. A fractional Value, a Value one
// past INT64_MAX, a numeric Abrv, a missing Timestamp and an array in place of an object each drop
// their own member, and the rest of the listing still stands.
TEST(ParseListing, ReadsTheMarketsMembersAndLeavesOutOtherShapes) {
  const auto listing = parseListing(
      R"({"ABC":{"Abrv":"XYZ","Value":-9223372036854775808,"Amount":9223372036854775807,"Timestamp":3},)"
      R"("FLT":{"Abrv":"FLT","Value":1.5,"Amount":1,"Timestamp":1},)"
      R"("BIG":{"Abrv":"BIG","Value":9223372036854775808,"Amount":1,"Timestamp":1},)"
      R"("NUM":{"Abrv":7,"Value":1,"Amount":1,"Timestamp":1},)"
      R"("MIS":{"Abrv":"MIS","Value":1,"Amount":1},)"
      R"("ARR":[1,2],)"
      R"("":{"Abrv":"","Value":0,"Amount":0,"Timestamp":0,"Extra":true}})"
      "\n");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 2u);
  // The map key and the record's Abrv are separate values: the coin is found under "ABC" although
  // its record says "XYZ".
  const ListedCoin& abc = listing->at("ABC");
  EXPECT_EQ(abc.Abrv, "XYZ");
  EXPECT_EQ(abc.Value, INT64_MIN);
  EXPECT_EQ(abc.Amount, INT64_MAX);
  EXPECT_EQ(abc.Timestamp, 3);
  // The member with the empty key also carries Extra, so an unknown field does not rule a coin
  // out.
  EXPECT_TRUE(listing->count(""));
}

// An empty result speaks for the body as a whole. A second object after the first, as in "{} {}",
// refuses it, while a closing line feed does not.
TEST(ParseListing, RefusesWhatIsNoObject) {
  for (const char* body : {"", "[]", "null", "{\"ABC\":", "<html>{}</html>", "{} {}"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parseListing(body));
  }
  EXPECT_TRUE(parseListing("{}\n"));
}

// Amount and Timestamp are fixed at 10 and 1, so two listings built here differ only in their keys
// and Values until a test edits a field.
Listing listingOf(std::initializer_list<std::pair<const char*, std::int64_t>> coins) {
  Listing listing;
  for (const auto& [key, value] : coins) listing[key] = ListedCoin{key, value, 10, 1};
  return listing;
}

TEST(MarketState, ReportsChangedAndRemovedCoinsAndKeepsTheFirstSight) {
  MarketState state;
  ListingChanges changes = state.apply(listingOf({{"AAA", 5}, {"BBB", 6}}), 1000);
  EXPECT_EQ(changes.changed, (Keys{"AAA", "BBB"}));
  EXPECT_TRUE(changes.removed.empty());

  EXPECT_TRUE(state.apply(listingOf({{"AAA", 5}, {"BBB", 6}}), 2000).empty());

  Listing next = listingOf({{"AAA", 7}, {"CCC", 1}, {"BBB", 6}});
  next["BBB"].Timestamp = 2;  // any field counts as a change
  changes = state.apply(next, 3000);
  // The listing was given as AAA, CCC, BBB, but the changes are expected in key order.
  EXPECT_EQ(changes.changed, (Keys{"AAA", "BBB", "CCC"}));
  // This reference points into the state, so it is used up before the next apply, which removes
  // AAA.
  const BoardCoin& aaa = state.coins().at("AAA");
  EXPECT_EQ(aaa.listed.Value, 7);
  EXPECT_EQ(aaa.StartValue, 5);
  EXPECT_EQ(aaa.StartTime, 1000);
  EXPECT_EQ(state.coins().at("CCC").StartTime, 3000);

  changes = state.apply(listingOf({{"CCC", 1}}), 4000);
  EXPECT_TRUE(changes.changed.empty());
  EXPECT_EQ(changes.removed, (Keys{"AAA", "BBB"}));

  // A coin created again under a name that left starts anew.
  changes = state.apply(listingOf({{"AAA", 50}, {"CCC", 1}}), 5000);
  EXPECT_EQ(changes.changed, (Keys{"AAA"}));
  EXPECT_EQ(state.coins().at("AAA").StartValue, 50);
  EXPECT_EQ(state.coins().at("AAA").StartTime, 5000);

  // An empty listing is a real one: it removes the coins that are left.
  changes = state.apply({}, 6000);
  EXPECT_EQ(changes.removed, (Keys{"AAA", "CCC"}));
  EXPECT_TRUE(state.coins().empty());
}

}  // namespace
}  // namespace corvane::board
