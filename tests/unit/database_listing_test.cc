// The listing of a market of several runs shows one moment of the market
// while trades, creations and removals run beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "market/database.h"
#include "working_directory.h"

namespace corvane {
namespace {

constexpr int kCoins = 600;  // three runs of the listing's views
constexpr int kListings = 60;

std::string coinKey(const char* prefix, int n) {
  char key[32];
  std::snprintf(key, sizeof key, "%s%04d", prefix, n % 10000);
  return key;
}

CoinMap marketOf(int count) {
  CoinMap coins;
  for (int i = 0; i < count; ++i) {
    Coin coin;
    coin.Abrv = coinKey("C", i);
    coin.Value = -2147483648LL;  // every purchase stays affordable
    coin.Amount = 1000000;
    coin.Signature = "0123456789abcdef";
    coins.emplace(coin.Abrv, coin);
  }
  return coins;
}

std::string call(Database& db, void (Database::*handler)(Response&, const Request&), const std::string& query) {
  Response response;
  (db.*handler)(response, Request{"", query});
  return response.wholeBody();
}

std::string memberOf(const std::string& json, const std::string& name) {
  const std::string opening = "\"" + name + "\":\"";
  const std::size_t start = json.find(opening) + opening.size();
  return json.substr(start, json.find('"', start) - start);
}

// The Value of each coin in a listing, by key.
std::map<std::string, long long> valuesOf(const std::string& listing) {
  std::map<std::string, long long> values;
  for (std::size_t at = listing.find("\":{\"Abrv\""); at != std::string::npos;
       at = listing.find("\":{\"Abrv\"", at + 1)) {
    const std::size_t keyStart = listing.rfind('"', at - 1) + 1;
    const std::size_t valueAt = listing.find("\"Value\":", at) + 8;
    values[listing.substr(keyStart, at - keyStart)] = std::atoll(listing.c_str() + valueAt);
  }
  return values;
}

// Coin files go to a directory of the test's own.
using DatabaseListingTest = test::WorkingDirectoryTest;

TEST_F(DatabaseListingTest, ShowsOneMomentOfTheMarketWhileItChanges) {
  Database db(marketOf(kCoins));
  ASSERT_EQ(call(db, &Database::registerUser, "username=u&password=p").rfind("{\"Name\"", 0), 0u);
  const std::string first = coinKey("C", 0);
  const std::string last = coinKey("C", kCoins - 1);
  std::atomic<bool> done{false};

  // Buys the last coin, then the first, again and again: at every moment the
  // last coin's Value is the first's or 10 more.
  std::thread buyer([&] {
    while (!done.load()) {
      for (const std::string& abrv : {last, first}) {
        const std::string answer = call(db, &Database::buyCoin, "abrv=" + abrv + "&username=u&password=p&amt=1");
        ASSERT_EQ(answer.find("failure"), std::string::npos) << answer;
      }
    }
  });
  // Creates Z0001, Z0002, ... and removes each coin after the next is made: at
  // every moment one or two of them exist, and two are consecutive.
  std::thread creator([&] {
    std::string previousSignature;
    for (int n = 1; !done.load() && n < 9000; ++n) {
      const std::string made = call(db, &Database::createCoin, "abrv=" + coinKey("Z", n) + "&metadata=m&value=1&amt=1");
      ASSERT_EQ(made.find("failure"), std::string::npos) << made;
      if (n > 1) {
        const std::string removed = call(db, &Database::removeCoin,
                                         "abrv=" + coinKey("Z", n - 1) + "&signature=" + previousSignature);
        ASSERT_EQ(removed.find("failure"), std::string::npos) << removed;
      }
      previousSignature = memberOf(made, "Signature");
    }
  });

  bool creatorStarted = false;
  for (int i = 0; i < kListings; ++i) {
    const std::map<std::string, long long> values = valuesOf(call(db, &Database::listCoins, ""));
    ASSERT_EQ(values.count(first), 1u);
    ASSERT_EQ(values.count(last), 1u);
    const long long lead = values.at(last) - values.at(first);
    EXPECT_TRUE(lead == 0 || lead == 10) << "listing " << i << " shows the last coin " << lead << " ahead";
    std::vector<int> made;
    for (const auto& [key, value] : values) {
      if (key[0] == 'Z') made.push_back(std::atoi(key.c_str() + 1));
    }
    EXPECT_EQ(values.size(), kCoins + made.size());
    const bool oneOrTwoInTurn = made.size() == 1 || (made.size() == 2 && made[1] == made[0] + 1);
    // Until the creator's first coin, none; from then on one or two in turn.
    EXPECT_TRUE(oneOrTwoInTurn || (made.empty() && !creatorStarted))
        << "listing " << i << " shows " << made.size() << " made coins";
    creatorStarted = creatorStarted || !made.empty();
  }
  done.store(true);
  buyer.join();
  creator.join();
}

}  // namespace
}  // namespace corvane
