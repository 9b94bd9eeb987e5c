// The coin listing: its JSON form, and listings that share the texts of
// unchanged runs while the market changes, checked against a listing made
// afresh from the market.
#include "coins/coin_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace {

// The allocations of this program left before one fails; none fails while negative.
std::atomic<long> allocationsBeforeFailure{-1};

}  // namespace

// This program's allocator: malloc's, but for the one allocation a test makes fail.
void* operator new(std::size_t size) {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not pair a new expression with free.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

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

// Steps that can make a change of the market at a listing's next copy, as
// another request could between a listing's two holds of the lock.
class ChangeAfterCopy final : public ListingSteps {
 public:
  void reached(Step step) override {
    if (step != Step::kCopied || !change_) return;
    std::function<void()> change = std::move(change_);
    change_ = nullptr;
    change();
  }

  // Runs change, which takes the lock itself, after the next listing's copy.
  void atNextCopy(std::function<void()> change) { change_ = std::move(change); }

 private:
  std::function<void()> change_;
};

// A market's coins with their listing and its lock.
struct ListedMarket {
  explicit ListedMarket(CoinMap market, ListingSteps* steps = nullptr)
      : coins(std::move(market)), listing(coins, lock, steps) {}

  // A trade that leaves the coin of that key at that Value.
  void trade(const std::string& key, std::int64_t value) {
    const MutexLock held(listing.lock());
    auto& entry = *coins.find(key);
    entry.second.Value = value;
    listing.traded(entry);
  }

  void remove(const std::string& key) {
    const MutexLock held(listing.lock());
    listing.removed(key);
    coins.erase(key);
  }

  void add(const std::string& key, Coin coin) {
    const MutexLock held(listing.lock());
    listing.added(*coins.emplace(key, std::move(coin)).first);
  }

  CoinMap coins;
  Mutex lock;
  CoinListing listing;
};

std::string textOf(const ListingDocument& document) {
  std::string out = "prefix";
  document.appendTo(out);
  return out.substr(6);
}

// The document a listing answers now.
std::string listingOf(CoinListing& listing) { return textOf(listing.list()); }

// The listing of the market made afresh, as at start-up.
std::string freshListingOf(const CoinMap& coins) {
  Mutex lock;
  CoinListing listing(coins, lock);
  return listingOf(listing);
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
  ListedMarket market(std::move(coins));
  market.remove("AAA");
  EXPECT_EQ(listingOf(market.listing), "{}\n");
  market.add("AAA", makeCoin("AAA", 1, 1));
  EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins));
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
  ListedMarket market(numberedMarket(1000, 1000));
  const ListingDocument document = market.listing.list();
  const std::string before = textOf(document);
  // The next listings write and keep new texts; the document keeps its own.
  market.trade("K1500", -1);
  market.remove("K1001");
  static_cast<void>(market.listing.list());
  static_cast<void>(market.listing.list());
  EXPECT_EQ(textOf(document), before);
}

TEST(CoinListing, SharesTheTextsOfUnchangedRuns) {
  ListedMarket market(numberedMarket(5000, 10000));
  const ListingDocument first = market.listing.list();
  // Every run now keeps its text: the next listing shares them all.
  const ListingDocument second = market.listing.list();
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
  market.trade("K12345", -1);
  const ListingDocument third = market.listing.list();
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < first.texts.size(); ++i) rewritten += third.texts[i] != first.texts[i] ? 1 : 0;
  EXPECT_EQ(rewritten, 1u);
  EXPECT_EQ(textOf(third), freshListingOf(market.coins));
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
  CoinMap start;
  // Some five runs, so that listings share some texts and write others, and
  // creations split runs and removals empty them.
  for (int i = 0; i < 1200; ++i) {
    start.emplace("b" + std::to_string(100000 + i * 7), makeCoin(i % 5 == 0 ? "LONGABRV" : "AB", i, i));
  }
  ChangeAfterCopy steps;
  ListedMarket market(std::move(start), &steps);
  CoinMap& coins = market.coins;
  CoinListing& listing = market.listing;
  const auto createOrRemove = [&] {
    const std::string key = randomText(random);
    const MutexLock held(listing.lock());
    const auto found = coins.find(key);
    if (found == coins.end()) {
      listing.added(*coins.emplace(key, makeCoin(randomText(random), 7, 7)).first);
    } else {
      listing.removed(key);
      coins.erase(found);
    }
  };
  const auto trade = [&] {
    const MutexLock held(listing.lock());
    auto& entry = randomEntry(coins, random);
    entry.second.Value += 1 + static_cast<std::int64_t>(random() % 3);
    if (random() % 2 == 0) entry.second.Amount -= 1;
    listing.traded(entry);
  };
  for (int step = 0; step < 5000; ++step) {
    const unsigned action = random() % 10;
    if (action < 3) {
      createOrRemove();
    } else if (action < 7) {
      trade();
    } else if (action < 9) {
      ASSERT_EQ(listingOf(listing), freshListingOf(coins)) << "step " << step;
    } else {
      // Between the copy and the keeping: a trade, and maybe a creation or removal.
      trade();
      const std::string atCopy = freshListingOf(coins);
      steps.atNextCopy([&] {
        trade();
        if (random() % 2 == 0) createOrRemove();
      });
      ASSERT_EQ(listingOf(listing), atCopy) << "step " << step;
      ASSERT_EQ(listingOf(listing), freshListingOf(coins)) << "step " << step;
    }
  }
  // Emptied to the last coin and filled again.
  while (!coins.empty()) market.remove(std::string(coins.begin()->first));
  EXPECT_EQ(listingOf(listing), "{}\n");
  for (const char* key : {"ZZZ", "AAA", "MMM"}) market.add(key, makeCoin(key, 1, 1));
  EXPECT_EQ(listingOf(listing), freshListingOf(coins));
  const MutexLock held(listing.lock());
  EXPECT_EQ(listing.size(), coins.size());
}

// Makes the count-th allocation from now fail, until the scope ends.
class FailingAllocation {
 public:
  explicit FailingAllocation(long count) { allocationsBeforeFailure.store(count - 1); }
  ~FailingAllocation() { allocationsBeforeFailure.store(-1); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// Records the last step a listing reached; can change the market after the
// copy, and fail the listing at one step, as a failure in what follows that
// step would.
class FailingSteps final : public ListingSteps {
 public:
  void reached(Step step) override {
    last = step;
    if (step == Step::kCopied && afterCopy) std::exchange(afterCopy, nullptr)();
    if (failAt == step) throw std::bad_alloc();
  }

  std::optional<Step> last;          // none: the listing failed in its copy
  std::optional<Step> failAt;        // none: no step fails
  std::function<void()> afterCopy;  // a change of the market, which takes the lock itself
};

// A market of five runs whose listing has kept its texts and where two runs
// changed since, so that a listing shares texts, copies, writes and keeps.
ListedMarket& preparedMarket(ListedMarket& market) {
  static_cast<void>(market.listing.list());
  market.trade("K1100", -100);
  market.trade("K1900", -200);
  return market;
}

// The market's listing is the one made afresh, and stays so as trades change
// runs whose texts were kept, and runs whose texts the failure left behind.
void expectListingFollowsTheMarket(ListedMarket& market, const std::string& when) {
  EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins)) << when;
  market.trade("K1100", -300);
  market.trade("K1500", -400);
  EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins)) << when << ", then after trades";
  EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins)) << when << ", then once more";
}

TEST(CoinListingFailure, AListingFailingAtEachStepLeavesNothingBehind) {
  using Step = ListingSteps::Step;
  const struct {
    const char* name;
    Step failAt;
    bool tradeBetweenHolds;
  } cases[] = {
      {"after the copy", Step::kCopied, false},
      {"after the copy, with a trade between the holds", Step::kCopied, true},
      {"after writing the texts", Step::kWritten, false},
      {"after writing the texts, with a trade between the holds", Step::kWritten, true},
      {"in making the document, after keeping the texts", Step::kKept, false},
  };
  for (const auto& c : cases) {
    FailingSteps steps;
    ListedMarket market(numberedMarket(1200, 1000), &steps);
    preparedMarket(market);
    // The texts written from the copy are out of date before they could be kept.
    if (c.tradeBetweenHolds) steps.afterCopy = [&market] { market.trade("K1100", -50); };
    steps.failAt = c.failAt;
    EXPECT_THROW(static_cast<void>(market.listing.list()), std::bad_alloc) << c.name;
    steps.failAt.reset();
    expectListingFollowsTheMarket(market, c.name);
  }
}

TEST(CoinListingFailure, EveryAllocationOfAListingFailingInTurnLeavesNothingBehind) {
  using Step = ListingSteps::Step;
  FailingSteps steps;
  ListedMarket market(numberedMarket(1200, 1000), &steps);
  // Where the failures fell: in the copy (no step reached yet), in writing
  // the texts (after the copy) or in keeping them (after writing).
  bool failedIn[4] = {};
  for (long count = 1;; ++count) {
    preparedMarket(market);
    steps.last.reset();
    bool failed = false;
    {
      const FailingAllocation failing(count);
      try {
        static_cast<void>(market.listing.list());
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    if (!failed) break;
    failedIn[steps.last ? static_cast<int>(*steps.last) + 1 : 0] = true;
    expectListingFollowsTheMarket(market, "allocation " + std::to_string(count) + " failing");
    ASSERT_LT(count, 10000) << "a listing that never ends without a failure";
  }
  EXPECT_TRUE(failedIn[0]) << "no allocation of the copy failed";
  EXPECT_TRUE(failedIn[static_cast<int>(Step::kCopied) + 1]) << "no allocation in writing the texts failed";
  EXPECT_TRUE(failedIn[static_cast<int>(Step::kWritten) + 1]) << "no allocation in keeping the texts failed";
}

TEST(CoinListingFailure, ACoinThatCannotBeAddedLeavesTheListingAsItWas) {
  const struct {
    const char* name;
    int coins;   // K1000 on, in runs of 256
    int filled;  // coins added into the first run beforehand; it holds 512 at most
  } cases[] = {
      {"the first coin of an empty market", 0, 0},
      {"a coin for a run with room", 600, 0},
      {"a coin for a full run, which splits", 600, 256},
  };
  for (const auto& c : cases) {
    ListedMarket market(numberedMarket(c.coins, 1000));
    // Keys between K1000 and K1001, so that all go to the first run.
    for (int i = 0; i < c.filled; ++i) market.add("K1000a" + std::to_string(100 + i), makeCoin("ADD", i, i));
    static_cast<void>(market.listing.list());
    for (long count = 1;; ++count) {
      const MutexLock held(market.listing.lock());
      const auto filed = market.coins.emplace("K1000b", makeCoin("NEW", -1, -1)).first;
      bool failed = false;
      {
        const FailingAllocation failing(count);
        try {
          market.listing.added(*filed);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (!failed) break;
      market.coins.erase(filed);
      EXPECT_EQ(market.listing.size(), market.coins.size()) << c.name << ", allocation " << count;
      ASSERT_LT(count, 100) << c.name;
    }
    EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins)) << c.name;
    market.trade("K1000b", -2);
    EXPECT_EQ(listingOf(market.listing), freshListingOf(market.coins)) << c.name << ", after a trade";
  }
}

}  // namespace
}  // namespace corvane
