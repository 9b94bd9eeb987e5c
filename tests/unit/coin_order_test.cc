// The coins in key order, in runs of pointers: the order follows every
// creation and removal of the map, across the splits and the emptying of runs.
#include "coin_order.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

std::vector<std::string> keysOf(const CoinOrder& order) {
  std::vector<std::string> keys;
  order.forEach([&keys](const CoinOrder::Entry& entry) { keys.push_back(entry.first); });
  return keys;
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
  const std::vector<std::string> keys = {"abc", "ABC", "123", std::string("AB\0", 3), "AB", "\xC3\xA9" "a", "ABCDEF"};
  for (const std::string& key : keys) {
    order.insert(*coins.emplace(key, Coin{}).first);
  }
  EXPECT_EQ(keysOf(order), keysOf(coins));
}

}  // namespace
}  // namespace corvane
