// End-to-end tests of coin files under concurrent requests: writes and
// removals of one file name reach the disk in the order their requests were
// served, a request is answered only once its file is written or removed, and
// a restart brings back exactly the coins the last answers left.
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "market/failure_messages.h"
#include "support/coin_text.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

constexpr int kNames = 6;         // names worked on at the same time, one thread each
constexpr int kRounds = 25;       // races per name
constexpr int kUpdateThreads = 8;
constexpr int kUpdatesPerThread = 15;

std::string createQuery(std::string_view abrv, std::string_view metadata) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"value", "7"}, {"amt", "3"}});
}

std::string updateQuery(std::string_view abrv, std::string_view metadata, std::string_view signature) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"signature", signature}});
}

std::string coinQuery(std::string_view abrv, std::string_view signature) {
  return query({{"abrv", abrv}, {"signature", signature}});
}

bool isFailure(std::string_view answer) { return answer.rfind("{\"failure\":", 0) == 0; }

// The coin file that a coin answer's record is written as. The tests use
// texts that JSON leaves as they are, so the answer's texts are the file's bytes.
std::string fileFormOf(std::string_view answer) {
  const CoinText coin{stringMember(answer, "Abrv").value_or("?"),     integerMember(answer, "Value").value_or(-1),
                      integerMember(answer, "Amount").value_or(-1),  stringMember(answer, "Signature").value_or("?"),
                      integerMember(answer, "Timestamp").value_or(-1), stringMember(answer, "Metadata").value_or("?")};
  return coinFile(coin);
}

class CoinFileTurnsTest : public MarketTest {
 protected:
  // The body of path?query, sent on its own connection; safe from any thread.
  std::string send(std::string_view path, std::string_view queryText) {
    const HttpResponse response = get(port(), std::string(path) + "?" + std::string(queryText));
    EXPECT_EQ(response.status, 200) << path << "?" << queryText << ": " << response.error;
    return response.body;
  }

  // Sends both requests at the same moment and returns both answers.
  std::pair<std::string, std::string> race(std::string_view path1, const std::string& query1, std::string_view path2,
                                           const std::string& query2) {
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto first = std::async(std::launch::async, [&] {
      started.wait();
      return send(path1, query1);
    });
    auto second = std::async(std::launch::async, [&] {
      started.wait();
      return send(path2, query2);
    });
    go.set_value();
    return {first.get(), second.get()};
  }

  // Creates the coin and checks that its file was written before the answer.
  std::string createAndCheck(const std::string& abrv, const std::string& metadata) {
    const std::string created = send("/create", createQuery(abrv, metadata));
    EXPECT_FALSE(isFailure(created)) << abrv << ": " << created;
    EXPECT_EQ(market_.readFile(abrv), fileFormOf(created)) << "answered creation without its file: " << abrv;
    return created;
  }

  // Runs body(name index) on one thread per name.
  template <typename Body>
  void onEveryName(Body body) {
    std::vector<std::thread> threads;
    for (int n = 0; n < kNames; ++n) threads.emplace_back(body, n);
    for (std::thread& thread : threads) thread.join();
  }

  static std::string nameOf(int n) { return "ORD" + std::to_string(n); }

  // The listing and the view of every coin whose signature is known must come
  // back unchanged from the coin files after a restart.
  void expectRestartBringsBack(const std::map<std::string, std::string>& signatures) {
    const std::string listing = answer("/list_coins");
    std::map<std::string, std::string> views;
    for (const auto& [abrv, signature] : signatures) views[abrv] = answer("/view_coin", coinQuery(abrv, signature));
    stopServer();
    startServer();
    EXPECT_EQ(answer("/list_coins"), listing);
    for (const auto& [abrv, view] : views) {
      EXPECT_EQ(answer("/view_coin", coinQuery(abrv, signatures.at(abrv))), view) << abrv;
    }
  }
};

TEST_F(CoinFileTurnsTest, AnsweredCreationsUpdatesAndRemovalsHaveReachedTheDisk) {
  onEveryName([this](int n) {
    const std::string abrv = nameOf(n);
    for (int round = 0; round < kRounds; ++round) {
      std::string signature = signatureOf(createAndCheck(abrv, "made" + std::to_string(round)));
      for (int update = 0; update < 2; ++update) {
        const std::string updated =
            send("/update", updateQuery(abrv, "changed" + std::to_string(update), signature));
        ASSERT_FALSE(isFailure(updated)) << updated;
        EXPECT_EQ(market_.readFile(abrv), fileFormOf(updated)) << "answered update before its file: " << abrv;
        signature = signatureOf(updated);
      }
      const std::string removed = send("/remove", coinQuery(abrv, signature));
      ASSERT_FALSE(isFailure(removed)) << removed;
      EXPECT_EQ(market_.readFile(abrv), std::nullopt) << "answered removal left its file: " << abrv;
    }
  });
}

TEST_F(CoinFileTurnsTest, RemovalRacingCreationLeavesTheFileOfWhicheverCameLast) {
  std::mutex mutex;
  std::map<std::string, std::string> signatures;
  onEveryName([&](int n) {
    const std::string abrv = nameOf(n);
    std::string signature = signatureOf(createAndCheck(abrv, "first"));
    for (int round = 0; round < kRounds; ++round) {
      const auto [removed, created] = race("/remove", coinQuery(abrv, signature), "/create",
                                           createQuery(abrv, "round" + std::to_string(round)));
      ASSERT_FALSE(isFailure(removed)) << removed;
      if (isFailure(created)) {
        // The creation came first and found the coin; the removal then took it and its file.
        EXPECT_EQ(created, failureBody(kCoinExists));
        EXPECT_EQ(market_.readFile(abrv), std::nullopt) << abrv << " round " << round;
        signature = signatureOf(createAndCheck(abrv, "again" + std::to_string(round)));
      } else {
        // The removal came first; the new coin's file must not have been removed after it was written.
        EXPECT_EQ(market_.readFile(abrv), fileFormOf(created)) << abrv << " round " << round;
        signature = signatureOf(created);
      }
    }
    std::lock_guard<std::mutex> hold(mutex);
    signatures[abrv] = signature;
  });
  expectRestartBringsBack(signatures);
}

TEST_F(CoinFileTurnsTest, UpdateRacingRemovalLeavesTheFileOfWhicheverCameFirst) {
  std::mutex mutex;
  std::map<std::string, std::string> signatures;
  onEveryName([&](int n) {
    const std::string abrv = nameOf(n);
    std::string signature = signatureOf(createAndCheck(abrv, "first"));
    for (int round = 0; round < kRounds; ++round) {
      const auto [updated, removed] = race("/update", updateQuery(abrv, "round" + std::to_string(round), signature),
                                           "/remove", coinQuery(abrv, signature));
      // Whichever comes first leaves the other nothing to act on.
      ASSERT_NE(isFailure(updated), isFailure(removed)) << updated << removed;
      if (isFailure(updated)) {
        EXPECT_EQ(updated, failureBody(kUpdateUnknownCoin));
        EXPECT_EQ(market_.readFile(abrv), std::nullopt) << abrv << " round " << round;
        signature = signatureOf(createAndCheck(abrv, "again" + std::to_string(round)));
      } else {
        EXPECT_EQ(removed, failureBody(kSignatureMismatch));
        EXPECT_EQ(market_.readFile(abrv), fileFormOf(updated)) << abrv << " round " << round;
        signature = signatureOf(updated);
      }
    }
    std::lock_guard<std::mutex> hold(mutex);
    signatures[abrv] = signature;
  });
  expectRestartBringsBack(signatures);
}

// Filed under KEYED, its first line says ABRVX: updates write the file ABRVX,
// a removal removes the file KEYED.
constexpr char kKey[] = "KEYED";
const CoinText kApart{"ABRVX", 5, 6, "00112233aabbccdd", 1500000000, "named apart"};

class CoinFileTurnsNamedApartTest : public CoinFileTurnsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(market_.writeFile(kKey, coinFile(kApart)));
    startServer();
  }
};

TEST_F(CoinFileTurnsNamedApartTest, ManyUpdatersLeaveTheLastAnsweredUpdateInTheAbrvFile) {
  std::mutex mutex;
  std::string latest = kApart.signature;  // the newest signature any updater has seen
  std::vector<std::string> answered;     // every successful update's answer
  std::vector<std::thread> threads;
  for (int t = 0; t < kUpdateThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kUpdatesPerThread; ++i) {
        std::string signature;
        {
          std::lock_guard<std::mutex> hold(mutex);
          signature = latest;
        }
        const std::string updated =
            send("/update", updateQuery(kKey, "by" + std::to_string(t) + "n" + std::to_string(i), signature));
        if (isFailure(updated)) {
          EXPECT_EQ(updated, failureBody(kUpdateMismatch));
          continue;
        }
        std::lock_guard<std::mutex> hold(mutex);
        answered.push_back(updated);
        latest = signatureOf(updated);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(answered.empty());

  // The coin's current record is the update whose signature still opens it.
  std::optional<std::string> current;
  for (const std::string& updated : answered) {
    const std::string view = answer("/view_coin", coinQuery(kKey, signatureOf(updated)));
    if (!isFailure(view)) current = updated;
  }
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(market_.readFile(kApart.abrv), fileFormOf(*current));
  EXPECT_EQ(market_.readFile(kKey), coinFile(kApart)) << "an update rewrote the file named by the key";

  const std::string removed = answer("/remove", coinQuery(kKey, signatureOf(*current)));
  ASSERT_FALSE(isFailure(removed)) << removed;
  EXPECT_EQ(market_.readFile(kKey), std::nullopt);
  EXPECT_EQ(market_.readFile(kApart.abrv), fileFormOf(*current)) << "the removal took the file named by the Abrv";

  // After a restart the file named by the Abrv is a coin of its own.
  stopServer();
  startServer();
  EXPECT_EQ(answer("/view_coin", coinQuery(kApart.abrv, signatureOf(*current))), *current);
  EXPECT_EQ(answer("/view_coin", coinQuery(kKey, signatureOf(*current))), failureBody(kCoinNotInSystem));
}

}  // namespace
}  // namespace corvane::testing
