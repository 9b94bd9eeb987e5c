// The coin listing: the copy taken under the lock and the JSON form written from it.
#include "coins/coin_listing.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

namespace corvane {
namespace {

Coin makeCoin(std::string abrv, std::int64_t value, std::int64_t amount) {
  Coin coin;
  coin.Abrv = std::move(abrv);
  coin.Value = value;
  coin.Amount = amount;
  coin.Signature = "0123456789abcdef";
  coin.Timestamp = 1638316800;
  coin.Metadata = "secret";
  return coin;
}

std::string listingOf(const CoinListing& listing) {
  std::string out = "prefix";
  listing.appendJson(out);
  return out;
}

TEST(CoinListing, ListsThePublicViewOfEachCoinInKeyOrder) {
  CoinMap coins;
  coins.emplace("abc", makeCoin("abc", 1, 2));
  coins.emplace("ABC", makeCoin("X<Y", -5, 0));  // filed under another name than its Abrv
  coins.emplace("123", makeCoin("", INT64_MIN, INT64_MAX));
  CoinListing listing;
  listing.copyFrom(coins);
  EXPECT_EQ(listingOf(listing),
            "prefix{\"123\":{\"Abrv\":\"\",\"Value\":-9223372036854775808,\"Amount\":9223372036854775807,"
            "\"Timestamp\":1638316800},"
            "\"ABC\":{\"Abrv\":\"X\\u003cY\",\"Value\":-5,\"Amount\":0,\"Timestamp\":1638316800},"
            "\"abc\":{\"Abrv\":\"abc\",\"Value\":1,\"Amount\":2,\"Timestamp\":1638316800}}");
}

TEST(CoinListing, KeysAndAbbreviationsOfAnyLength) {
  CoinMap coins;
  coins.emplace("SEVEN77", makeCoin("ABCDEFG", 1, 1));    // as long as a view holds
  coins.emplace("EIGHT888", makeCoin("ABCDEFGH", 2, 2));  // one byte more
  coins.emplace(std::string("A\0B", 3), makeCoin(std::string("\0", 1), 3, 3));
  coins.emplace("Z", makeCoin(std::string(40, 'z'), 4, 4));
  CoinListing listing;
  listing.copyFrom(coins);
  EXPECT_EQ(listingOf(listing),
            "prefix{\"A\\u0000B\":{\"Abrv\":\"\\u0000\",\"Value\":3,\"Amount\":3,\"Timestamp\":1638316800},"
            "\"EIGHT888\":{\"Abrv\":\"ABCDEFGH\",\"Value\":2,\"Amount\":2,\"Timestamp\":1638316800},"
            "\"SEVEN77\":{\"Abrv\":\"ABCDEFG\",\"Value\":1,\"Amount\":1,\"Timestamp\":1638316800},"
            "\"Z\":{\"Abrv\":\"" + std::string(40, 'z') + "\",\"Value\":4,\"Amount\":4,\"Timestamp\":1638316800}}");
}

TEST(CoinListing, EmptyMarketIsAnEmptyObject) {
  CoinListing listing;
  listing.copyFrom(CoinMap{});
  EXPECT_EQ(listingOf(listing), "prefix{}");
}

TEST(CoinListing, IsAPictureOfTheMomentOfItsCopy) {
  CoinMap coins;
  coins.emplace("AAA", makeCoin("AAA", 1, 1));
  coins.emplace("BBB", makeCoin("BBB", 2, 2));
  CoinListing listing;
  listing.copyFrom(coins);
  const std::string before = listingOf(listing);
  // Changes after the copy do not reach it.
  coins.at("AAA").Value = 99;
  coins.at("AAA").Abrv = "CHANGED";
  coins.erase("BBB");
  coins.emplace("CCC", makeCoin("CCC", 3, 3));
  EXPECT_EQ(listingOf(listing), before);
  // A reused listing holds only the new copy.
  listing.copyFrom(coins);
  EXPECT_EQ(listingOf(listing),
            "prefix{\"AAA\":{\"Abrv\":\"CHANGED\",\"Value\":99,\"Amount\":1,\"Timestamp\":1638316800},"
            "\"CCC\":{\"Abrv\":\"CCC\",\"Value\":3,\"Amount\":3,\"Timestamp\":1638316800}}");
}

TEST(CoinListing, WritesTextsPastTheMemberBufferWhole) {
  // Coins loaded from files can have first lines of any length, all escaped.
  CoinMap coins;
  std::string expected = "prefix{";
  std::string escaped;
  for (int i = 0; i < 300; ++i) escaped += "\\u003c";
  for (int i = 0; i < 50; ++i) {
    const std::string key = "K" + std::to_string(100 + i);
    coins.emplace(key, makeCoin(std::string(i % 2 == 0 ? 300 : 3, '<'), i, i));
    if (i > 0) expected += ",";
    expected += "\"" + key + "\":{\"Abrv\":\"" + (i % 2 == 0 ? escaped : "\\u003c\\u003c\\u003c") +
                "\",\"Value\":" + std::to_string(i) + ",\"Amount\":" + std::to_string(i) +
                ",\"Timestamp\":1638316800}";
  }
  expected += "}";
  CoinListing listing;
  listing.copyFrom(coins);
  EXPECT_EQ(listingOf(listing), expected);
}

// The listing of the map, written afresh.
std::string freshListingOf(const CoinMap& coins) {
  CoinListing listing;
  listing.copyFrom(coins);
  return listingOf(listing);
}

// A listing as the market takes it: the copy, the texts written after it,
// and, when offer holds, those texts offered back to the order.
std::string sharedListingOf(CoinOrder& order, CoinListing& listing, bool offer) {
  order.refresh();
  listing.copyFrom(order);
  if (listing.writeRunTexts() && offer) listing.offerTextsTo(order);
  std::string out = listingOf(listing);
  listing.releaseTexts();
  return out;
}

// A random key or Abrv, short enough for a view or not.
std::string randomText(std::mt19937& random) {
  std::string text(1 + random() % 9, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 4);
  return text;
}

TEST(CoinListing, SharedRunTextsFollowEveryChange) {
  std::mt19937 random(11);
  CoinMap coins;
  // Some five runs of views, so that listings share some texts and write others.
  for (int i = 0; i < 1200; ++i) {
    coins.emplace("b" + std::to_string(100000 + i * 7), makeCoin(i % 5 == 0 ? "LONGABRV" : "AB", i, i));
  }
  CoinOrder order;
  order.build(coins);
  CoinListing listing;
  CoinListing laterListing;
  for (int step = 0; step < 6000; ++step) {
    const unsigned action = random() % 10;
    if (action < 3) {
      const std::string key = randomText(random);
      const auto found = coins.find(key);
      if (found == coins.end()) {
        order.insert(*coins.emplace(key, makeCoin(randomText(random), step, step)).first);
      } else {
        order.erase(*found);
        coins.erase(found);
      }
    } else if (action < 7) {
      auto entry = coins.begin();
      std::advance(entry, static_cast<long>(random() % coins.size()));
      entry->second.Value += 1 + static_cast<std::int64_t>(random() % 3);
      if (random() % 2 == 0) entry->second.Amount -= 1;
      order.markChanged(*entry);
    } else if (action < 9) {
      ASSERT_EQ(sharedListingOf(order, listing, random() % 4 != 0), freshListingOf(coins)) << "step " << step;
    } else {
      // The market changes between a listing's copy and its offer: the texts
      // of runs changed meanwhile must not be kept.
      auto entry = coins.begin();
      std::advance(entry, static_cast<long>(random() % coins.size()));
      entry->second.Value -= 5;
      order.markChanged(*entry);
      order.refresh();
      listing.copyFrom(order);
      ASSERT_EQ(listingOf(listing), freshListingOf(coins));
      entry->second.Value -= 5;
      order.markChanged(*entry);
      order.refresh();
      const std::string key = randomText(random);
      if (coins.count(key) == 0) order.insert(*coins.emplace(key, makeCoin("X", 0, 0)).first);
      static_cast<void>(listing.writeRunTexts());
      listing.offerTextsTo(order);
      listing.releaseTexts();
      ASSERT_EQ(sharedListingOf(order, laterListing, true), freshListingOf(coins)) << "step " << step;
    }
  }
}

TEST(CoinListing, SharesTheTextsOfUnchangedRuns) {
  CoinMap coins;
  for (int i = 0; i < 5000; ++i) coins.emplace("K" + std::to_string(10000 + i), makeCoin("ABC", i, i));
  CoinOrder order;
  order.build(coins);
  CoinListing listing;
  const std::string first = sharedListingOf(order, listing, true);
  // Every run now keeps its text: the next listing copies no view.
  order.refresh();
  listing.copyFrom(order);
  EXPECT_FALSE(listing.writeRunTexts());
  EXPECT_EQ(listingOf(listing), first);
  // Shared as pieces, the texts are the runs' own, not copies.
  Response response;
  listing.shareJson(response);
  EXPECT_EQ(response.wholeBody(), first.substr(std::string("prefix").size()) + "\n");
  ASSERT_EQ(response.pieces.size(), order.runs().size() + 1);
  for (std::size_t r = 0; r < order.runs().size(); ++r) {
    EXPECT_EQ(response.pieces[r].owner.get(), order.runs()[r].text.get());
  }
  listing.releaseTexts();
  // A trade makes its run's text out of date, and only that one.
  auto& traded = *coins.find("K12345");
  traded.second.Value = -1;
  order.markChanged(traded);
  order.refresh();
  std::size_t current = 0;
  for (const CoinOrder::Run& run : order.runs()) current += run.textIsCurrent() ? 1 : 0;
  EXPECT_EQ(current, order.runs().size() - 1);
  EXPECT_EQ(sharedListingOf(order, listing, true), freshListingOf(coins));
}

TEST(CoinListing, ReleaseFreesTheCopy) {
  CoinMap coins;
  for (int i = 0; i < 1000; ++i) coins.emplace("K" + std::to_string(1000 + i), makeCoin("ABC", i, i));
  CoinListing listing;
  listing.copyFrom(coins);
  EXPECT_GT(listing.capacityBytes(), 1000u * 24);
  listing.release();
  EXPECT_LT(listing.capacityBytes(), 64u);  // what an empty string holds in place
  EXPECT_EQ(listingOf(listing), "prefix{}");
}

}  // namespace
}  // namespace corvane
