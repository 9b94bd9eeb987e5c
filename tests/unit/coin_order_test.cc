// The coins in key order, in runs of pointers: the order follows every
// creation and removal of the map, across the splits and the emptying of runs.
#include "coins/coin_order.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The keys of the views, in their order; each view must show its own entry's key.
std::vector<std::string> keysOf(const CoinOrder& order) {
  std::vector<std::string> keys;
  for (const CoinOrder::Run& run : order.runs()) {
    for (const CoinView& view : run.views) {
      EXPECT_EQ(view.packedKey, packCoinKey(view.entry->first));
      keys.push_back(view.entry->first);
    }
  }
  return keys;
}

// The Value of each view, by key.
std::map<std::string, long long> valuesOf(const CoinOrder& order) {
  std::map<std::string, long long> values;
  for (const CoinOrder::Run& run : order.runs()) {
    for (const CoinView& view : run.views) values[view.entry->first] = view.Value;
  }
  return values;
}

std::vector<std::string> keysOf(const CoinMap& coins) {
  std::vector<std::string> keys;
  for (const auto& entry : coins) keys.push_back(entry.first);
  return keys;
}

TEST(CoinOrder, FollowsTheMapThroughCreationsAndRemovals) {
  std::mt19937 random(7);
  CoinMap coins;
  for (int i = 0; i < 300; ++i) coins.emplace("S" + std::to_string(1000 + i * 3), Coin{});
  CoinOrder order;
  order.build(coins);
  ASSERT_EQ(keysOf(order), keysOf(coins));
  for (int step = 0; step < 20000; ++step) {
    // Keys of 3 to 6 bytes of a small alphabet, so that creations and removals meet.
    std::string key(3 + random() % 4, 'a');
    for (char& c : key) c = static_cast<char>('a' + random() % 3);
    const auto found = coins.find(key);
    if (found == coins.end()) {
      order.insert(*coins.emplace(key, Coin{}).first);
    } else {
      order.erase(*found);
      coins.erase(found);
    }
    ASSERT_EQ(order.size(), coins.size()) << "step " << step;
    if (step % 997 == 0) {
      ASSERT_EQ(keysOf(order), keysOf(coins)) << "step " << step;
    }
  }
  EXPECT_EQ(keysOf(order), keysOf(coins));
  // Emptied to the last coin and filled again.
  for (auto it = coins.begin(); it != coins.end();) {
    order.erase(*it);
    it = coins.erase(it);
  }
  EXPECT_TRUE(keysOf(order).empty());
  for (const char* key : {"ZZZ", "AAA", "MMM"}) order.insert(*coins.emplace(key, Coin{}).first);
  EXPECT_EQ(keysOf(order), (std::vector<std::string>{"AAA", "MMM", "ZZZ"}));
}

TEST(CoinOrder, KeysCompareAsBytes) {
  CoinMap coins;
  CoinOrder order;
  // Keys longer than a view holds order by their whole bytes too.
  for (const char* key : {"LONGKEY2", "LONGKEY10", "LONGKEY", "LONGKEX"}) order.insert(*coins.emplace(key, Coin{}).first);
  const std::vector<std::string> keys = {"abc", "ABC", "123", std::string("AB\0", 3), "AB", "\xC3\xA9" "a", "ABCDEF"};
  for (const std::string& key : keys) {
    order.insert(*coins.emplace(key, Coin{}).first);
  }
  EXPECT_EQ(keysOf(order), keysOf(coins));
}

TEST(CoinOrder, RefreshBringsMarkedViewsUpToDate) {
  CoinMap coins;
  for (int i = 0; i < 2000; ++i) coins.emplace("V" + std::to_string(10000 + i), Coin{});
  CoinOrder order;
  order.build(coins);
  // A few changes are brought up to date one by one, many all at once.
  for (int changes : {3, 5000}) {
    for (int i = 0; i < changes; ++i) {
      auto& entry = *coins.find("V" + std::to_string(10000 + i % 2000));
      entry.second.Value += 1;
      order.markChanged(entry);
    }
    order.refresh();
    std::map<std::string, long long> expected;
    for (const auto& [key, coin] : coins) expected[key] = coin.Value;
    EXPECT_EQ(valuesOf(order), expected) << changes << " changes";
  }
  // A marked coin that is then removed is no longer looked at.
  auto removed = coins.find("V10001");
  order.markChanged(*removed);
  order.erase(*removed);
  coins.erase(removed);
  order.refresh();
  EXPECT_EQ(order.size(), coins.size());
  EXPECT_EQ(valuesOf(order).count("V10001"), 0u);
}

TEST(CoinOrder, BuiltInStepsWhileTheMarketChanges) {
  std::mt19937 random(5);
  CoinMap coins;
  for (int i = 0; i < 2000; ++i) coins.emplace("k" + std::to_string(1000 + i), Coin{});
  CoinOrder order = CoinOrder::unbuilt();
  // Changes before the first step are read by the steps.
  order.insert(*coins.emplace("k0500", Coin{}).first);
  order.markChanged(*coins.find("k1000"));
  coins.find("k1000")->second.Value = -1;
  while (!order.buildMore(coins, 1 + random() % 300)) {
    // Between steps, creations and removals anywhere, the last view's key
    // among them, and trades of coins on both sides of the steps.
    for (int change = 0; change < 20; ++change) {
      std::string key = "k" + std::to_string(1000 + random() % 2100);
      if (change == 0 && !order.runs().empty()) key = order.runs().back().views.back().entry->first;
      const auto found = coins.find(key);
      if (found == coins.end()) {
        order.insert(*coins.emplace(key, Coin{}).first);
      } else if (random() % 2 == 0) {
        order.erase(*found);
        coins.erase(found);
      } else {
        found->second.Value += 1;
        order.markChanged(*found);
      }
    }
    ASSERT_FALSE(order.isBuilt());
  }
  EXPECT_TRUE(order.isBuilt());
  order.refresh();
  EXPECT_EQ(order.size(), coins.size());
  EXPECT_EQ(keysOf(order), keysOf(coins));
  std::map<std::string, long long> expected;
  for (const auto& [key, coin] : coins) expected[key] = coin.Value;
  EXPECT_EQ(valuesOf(order), expected);
}

TEST(CoinOrder, CountsTextsTooLongForAView) {
  CoinMap coins;
  CoinOrder order;
  Coin longAbrv;
  longAbrv.Abrv = "LONGABRV";
  order.insert(*coins.emplace("ABC", longAbrv).first);
  order.insert(*coins.emplace("LONGKEYS", Coin{}).first);
  order.insert(*coins.emplace("XYZ", Coin{}).first);
  EXPECT_EQ(order.longTexts(), 2u);
  order.erase(*coins.find("ABC"));
  EXPECT_EQ(order.longTexts(), 1u);
}

}  // namespace
}  // namespace corvane
