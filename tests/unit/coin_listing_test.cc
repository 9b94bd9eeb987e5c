// The coin listing: its JSON form, and listings that share the texts of
// unchanged runs while the market changes, checked against a listing made
// afresh from the market.
#include "coins/coin_listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <mutex>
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

// A market of count coins named K and a number from first on, each with
// that number as its Value and Amount.
CoinMap numberedMarket(int count, int first) {
  CoinMap coins;
  for (int i = 0; i < count; ++i) coins.emplace("K" + std::to_string(first + i), makeCoin("ABC", i, i));
  return coins;
}

// The lock a test's listings take; it can make a change of the market at its
// next taking, as another request could between a listing's two holds.
class TestLock {
 public:
  void lock() {
    mutex_.lock();
    if (++takings_ == changeAtTaking_ && change_) change_();
  }
  void unlock() { mutex_.unlock(); }

  // Runs change, under the lock, when the lock is next taken for the takings-th time from now.
  void changeAt(int takings, std::function<void()> change) {
    takings_ = 0;
    changeAtTaking_ = takings;
    change_ = std::move(change);
  }

 private:
  std::mutex mutex_;
  int takings_ = 0;
  int changeAtTaking_ = 0;
  std::function<void()> change_;
};

// A trade that leaves the coin of that key at that Value.
void trade(CoinMap& coins, CoinListing& listing, TestLock& lock, const std::string& key, std::int64_t value) {
  auto& entry = *coins.find(key);
  entry.second.Value = value;
  listing.traded(entry, lock);
}

std::string textOf(const ListingDocument& document) {
  std::string out = "prefix";
  document.appendTo(out);
  return out.substr(6);
}

// The document a listing answers now.
std::string listingOf(CoinListing& listing, TestLock& lock) { return textOf(listing.list(lock)); }

// The listing of the market made afresh, as at start-up.
std::string freshListingOf(const CoinMap& coins) {
  CoinListing listing(coins);
  TestLock lock;
  return listingOf(listing, lock);
}

TEST(CoinListing, ListsThePublicViewOfEachCoinInKeyOrder) {
  CoinMap coins;
  coins.emplace("abc", makeCoin("abc", 1, 2));
  coins.emplace("ABC", makeCoin("X<Y", -5, 0));  // filed under another name than its Abrv
  coins.emplace("123", makeCoin("", INT64_MIN, INT64_MAX));
  coins.emplace("EIGHT888", makeCoin("ABCDEFGH", 2, 2));
  coins.emplace(std::string("A\0B", 3), makeCoin(std::string("\0", 1), 3, 3));
  coins.emplace("Z", makeCoin(std::string(40, 'z'), 4, 4));
  EXPECT_EQ(freshListingOf(coins),
            "{\"123\":{\"Abrv\":\"\",\"Value\":-9223372036854775808,\"Amount\":9223372036854775807,"
            "\"Timestamp\":1638316800},"
            "\"A\\u0000B\":{\"Abrv\":\"\\u0000\",\"Value\":3,\"Amount\":3,\"Timestamp\":1638316800},"
            "\"ABC\":{\"Abrv\":\"X\\u003cY\",\"Value\":-5,\"Amount\":0,\"Timestamp\":1638316800},"
            "\"EIGHT888\":{\"Abrv\":\"ABCDEFGH\",\"Value\":2,\"Amount\":2,\"Timestamp\":1638316800},"
            "\"Z\":{\"Abrv\":\"" + std::string(40, 'z') + "\",\"Value\":4,\"Amount\":4,\"Timestamp\":1638316800},"
            "\"abc\":{\"Abrv\":\"abc\",\"Value\":1,\"Amount\":2,\"Timestamp\":1638316800}}\n");
}

TEST(CoinListing, EmptyMarketIsAnEmptyObject) {
  EXPECT_EQ(freshListingOf(CoinMap{}), "{}\n");
  // Emptied by removals, and filled again.
  CoinMap coins;
  coins.emplace("AAA", makeCoin("AAA", 1, 1));
  CoinListing listing(coins);
  TestLock lock;
  listing.removed("AAA", lock);
  EXPECT_EQ(listingOf(listing, lock), "{}\n");
  listing.added(*coins.find("AAA"), lock);
  EXPECT_EQ(listingOf(listing, lock), freshListingOf(coins));
}

TEST(CoinListing, WritesTextsPastTheMemberBufferWhole) {
  // Coins loaded from files can have first lines of any length, all escaped.
  CoinMap coins;
  std::string expected = "{";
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
  expected += "}\n";
  EXPECT_EQ(freshListingOf(coins), expected);
}

TEST(CoinListing, ADocumentStaysThePictureOfItsMoment) {
  CoinMap coins = numberedMarket(1000, 1000);
  CoinListing listing(coins);
  TestLock lock;
  const ListingDocument document = listing.list(lock);
  const std::string before = textOf(document);
  // The next listings write and keep new texts; the document keeps its own.
  trade(coins, listing, lock, "K1500", -1);
  listing.removed("K1001", lock);
  static_cast<void>(listing.list(lock));
  static_cast<void>(listing.list(lock));
  EXPECT_EQ(textOf(document), before);
}

TEST(CoinListing, SharesTheTextsOfUnchangedRuns) {
  CoinMap coins = numberedMarket(5000, 10000);
  CoinListing listing(coins);
  TestLock lock;
  const ListingDocument first = listing.list(lock);
  // Every run now keeps its text: the next listing shares them all.
  const ListingDocument second = listing.list(lock);
  ASSERT_GT(first.texts.size(), 2u);
  ASSERT_EQ(second.texts.size(), first.texts.size());
  for (std::size_t i = 0; i < first.texts.size(); ++i) EXPECT_EQ(second.texts[i], first.texts[i]) << "run " << i;
  // Its pieces are those texts, not copies, and make the whole document.
  std::string pieces;
  std::size_t shared = 0;
  second.forEachPiece([&](const ListingText& owner, std::string_view bytes) {
    if (owner != nullptr) {
      ++shared;
      EXPECT_GE(bytes.data(), owner->data());
      EXPECT_LE(bytes.data() + bytes.size(), owner->data() + owner->size());
    }
    pieces.append(bytes);
  });
  EXPECT_EQ(shared, first.texts.size());
  EXPECT_EQ(pieces, textOf(second));
  EXPECT_EQ(second.size(), pieces.size());
  // A trade makes its run's text out of date, and only that one.
  trade(coins, listing, lock, "K12345", -1);
  const ListingDocument third = listing.list(lock);
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < first.texts.size(); ++i) rewritten += third.texts[i] != first.texts[i] ? 1 : 0;
  EXPECT_EQ(rewritten, 1u);
  EXPECT_EQ(textOf(third), freshListingOf(coins));
}

// A random key or Abrv of a small alphabet, so that creations and removals meet.
std::string randomText(std::mt19937& random) {
  std::string text(1 + random() % 9, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 4);
  return text;
}

CoinMap::value_type& randomEntry(CoinMap& coins, std::mt19937& random) {
  auto entry = coins.begin();
  std::advance(entry, static_cast<long>(random() % coins.size()));
  return *entry;
}

// Creations, removals and trades at random, with listings between them and,
// in some listings, between the copy and the keeping of the texts written from
// it: every listing shows the market at the moment of its copy.
TEST(CoinListing, FollowsEveryChangeOfTheMarket) {
  std::mt19937 random(11);
  CoinMap coins;
  // Some five runs, so that listings share some texts and write others, and
  // creations split runs and removals empty them.
  for (int i = 0; i < 1200; ++i) {
    coins.emplace("b" + std::to_string(100000 + i * 7), makeCoin(i % 5 == 0 ? "LONGABRV" : "AB", i, i));
  }
  CoinListing listing(coins);
  TestLock lock;
  const auto createOrRemove = [&] {
    const std::string key = randomText(random);
    const auto found = coins.find(key);
    if (found == coins.end()) {
      listing.added(*coins.emplace(key, makeCoin(randomText(random), 7, 7)).first, lock);
    } else {
      listing.removed(key, lock);
      coins.erase(found);
    }
  };
  const auto trade = [&] {
    auto& entry = randomEntry(coins, random);
    entry.second.Value += 1 + static_cast<std::int64_t>(random() % 3);
    if (random() % 2 == 0) entry.second.Amount -= 1;
    listing.traded(entry, lock);
  };
  for (int step = 0; step < 5000; ++step) {
    const unsigned action = random() % 10;
    if (action < 3) {
      createOrRemove();
    } else if (action < 7) {
      trade();
    } else if (action < 9) {
      ASSERT_EQ(listingOf(listing, lock), freshListingOf(coins)) << "step " << step;
    } else {
      // Between the copy and the keeping: a trade, and maybe a creation or removal.
      trade();
      const std::string atCopy = freshListingOf(coins);
      lock.changeAt(2, [&] {
        trade();
        if (random() % 2 == 0) createOrRemove();
      });
      ASSERT_EQ(listingOf(listing, lock), atCopy) << "step " << step;
      lock.changeAt(0, nullptr);
      ASSERT_EQ(listingOf(listing, lock), freshListingOf(coins)) << "step " << step;
    }
  }
  // Emptied to the last coin and filled again.
  for (auto entry = coins.begin(); entry != coins.end();) {
    listing.removed(entry->first, lock);
    entry = coins.erase(entry);
  }
  EXPECT_EQ(listingOf(listing, lock), "{}\n");
  for (const char* key : {"ZZZ", "AAA", "MMM"}) listing.added(*coins.emplace(key, makeCoin(key, 1, 1)).first, lock);
  EXPECT_EQ(listingOf(listing, lock), freshListingOf(coins));
  EXPECT_EQ(listing.size(), coins.size());
}

}  // namespace
}  // namespace corvane
