// The service under an address-space limit, from the smallest it answers
// under upward, with a large market, many clients listing and some trading:
// no load ends it. A request that can't get memory is answered 500 and its
// connection closed (or, with no memory even for that, the connection just
// closes); every other answer is whole, and a new client is served afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/address_space_limit.h"
#include "support/coin_text.h"
#include "support/http_client.h"
#include "support/process_status.h"
#include "support/sanitizer_factor.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr int kCoins = 100'000;
constexpr int kListers = 12;
constexpr int kTraders = 4;
constexpr int kListingsEach = 4;
constexpr int kTradesEach = 100;
// The limits run from the smallest the service answers under to this.
constexpr std::uint64_t kLargestLimit = 750 * kMiB;
constexpr std::uint64_t kEdgePrecision = 2 * kMiB;
// Room for the threads' stacks and the allocator's arenas of a machine of many CPUs.
constexpr std::uint64_t kSearchFrom = 16384 * kMiB;

std::string coinName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "C%05d", i);
  return name;
}

// The answers of one kind of request under one limit.
struct Tally {
  int whole = 0;      // a whole answer: the listing of every coin, or a trade's JSON object
  int refused = 0;    // 500, and the connection closed
  int dropped = 0;    // the connection closed before a whole answer: no memory for the
                      // connection, for the 500 itself, or in the middle of an answer
  std::vector<std::string> wrong;

  void add(const Tally& other) {
    whole += other.whole;
    refused += other.refused;
    dropped += other.dropped;
    wrong.insert(wrong.end(), other.wrong.begin(), other.wrong.end());
  }
};

bool isWholeListing(const std::string& body) {
  if (body.size() < 2 || body.front() != '{' || body.compare(body.size() - 2, 2, "}\n") != 0) return false;
  int members = 0;
  for (std::size_t at = body.find("\"Abrv\":"); at != std::string::npos; at = body.find("\"Abrv\":", at + 1)) ++members;
  return members == kCoins;
}

bool isJsonObject(const std::string& body) {
  return body.size() >= 3 && body.front() == '{' && body.compare(body.size() - 2, 2, "}\n") == 0;
}

// Requests one after another on a keep-alive connection, a new one after
// the service closed the last.
class Client {
 public:
  explicit Client(int port) : port_(port) {}

  // Sends GET target and counts the answer in tally, whole by isWhole.
  void call(const std::string& target, bool (*isWhole)(const std::string&), Tally& tally) {
    if (connection_.fd() < 0 && !connection_.connect(port_)) {
      tally.wrong.push_back(target + ": no connection: " + connection_.error());
      return;
    }
    const std::string request = formatRequest("GET", target, {{"Host", "127.0.0.1"}});
    std::optional<HttpResponse> response;
    if (connection_.sendRaw(request)) response = connection_.readResponse();
    if (!response) return countDropped(target, tally);
    if (response->status == 200 && isWhole(response->body)) {
      ++tally.whole;
    } else if (response->status == 500) {
      countRefused(target, *response, tally);
    } else {
      tally.wrong.push_back(target + ": status " + std::to_string(response->status) + ", " +
                            std::to_string(response->body.size()) + " bytes: " + response->body.substr(0, 80));
    }
  }

 private:
  void countDropped(const std::string& target, Tally& tally) {
    if (connection_.peerClosed()) {
      ++tally.dropped;
    } else {
      tally.wrong.push_back(target + ": no answer and the connection open: " + connection_.error());
    }
    connection_.close();
  }

  void countRefused(const std::string& target, const HttpResponse& response, Tally& tally) {
    if (response.header("Connection").value_or("") == "close" && connection_.waitClosed()) {
      ++tally.refused;
    } else {
      tally.wrong.push_back(target + ": 500 and the connection kept open");
    }
    connection_.close();
  }

  int port_;
  HttpConnection connection_;
};

void listCoins(int port, Tally& tally) {
  Client client(port);
  for (int i = 0; i < kListingsEach; ++i) client.call("/list_coins", isWholeListing, tally);
}

void trade(int port, int trader, Tally& tally) {
  Client client(port);
  const std::string user = "trader" + std::to_string(trader);
  const std::string credentials = query({{"username", user}, {"password", "pw"}});
  client.call("/register_user?" + credentials, isJsonObject, tally);
  for (int i = 0; i < kTradesEach; ++i) {
    const std::string coin = coinName((trader * kTradesEach + i / 2) % kCoins);
    const std::string path = i % 2 == 0 ? "/buy?" : "/sell?";
    client.call(path + credentials + "&" + query({{"abrv", coin}, {"amt", "1"}}), isJsonObject, tally);
  }
}

class FaultMemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAddressSpaceLimitApplies) GTEST_SKIP() << "the sanitizers' shadow memory fills any address-space limit";
    ASSERT_TRUE(writeCoinFiles(market_.path(), kCoins, "C", 5));
  }

  // The limits to load the service under: from the smallest it answers
  // under, where memory is scarcest, in growing steps up to kLargestLimit.
  // The smallest moves with the CPUs and the build, so it is searched for,
  // from above: below it a start fails or not by the luck of its threads.
  std::vector<std::uint64_t> limits(ServerProcess& server) {
    const std::vector<LimitedStart> starts =
        findLimitEdge(server, kSearchFrom, 64 * kMiB, kEdgePrecision, "/list_coins", answers);
    for (const LimitedStart& start : starts) {
      EXPECT_NE(start.kind, LimitedStart::Kind::kBroke) << "under " << start.limit / kMiB << " MiB: " << start.what;
    }
    const std::uint64_t smallest = smallestLimit(starts, answers);
    if (smallest == 0) ADD_FAILURE() << "the service never answered, even under " << kSearchFrom / kMiB << " MiB";
    std::vector<std::uint64_t> limits;
    for (std::uint64_t above = 0; smallest != 0 && smallest + above < kLargestLimit; above = std::max(2 * above, kMiB)) {
      limits.push_back(smallest + above);
    }
    limits.push_back(std::max(smallest, kLargestLimit));
    return limits;
  }

  TempDir market_;
};

TEST_F(FaultMemoryLimitTest, ListingAndTradingClientsNeverEndTheServiceAndEveryAnswerIsWholeOrA500) {
  ServerProcess server(market_.path());
  for (const std::uint64_t limit : limits(server)) {
    SCOPED_TRACE("under an address-space limit of " + std::to_string(limit / kMiB) + " MiB");
    // How many arenas the allocator maps for the start-up scan's threads
    // varies from run to run: near the edge a start may fail where the
    // search found one that answered, and must then say why.
    const LimitedStart start = startUnderLimit(server, limit, "/list_coins");
    EXPECT_NE(start.kind, LimitedStart::Kind::kBroke) << start.what;
    if (!answers(start)) {
      std::printf("[figure] %llu MiB: did not start (%s)\n", static_cast<unsigned long long>(limit / kMiB),
                  start.what.c_str());
      continue;
    }
    const int port = server.port();
    std::vector<Tally> listings(kListers), trades(kTraders);
    std::vector<std::thread> clients;
    for (int i = 0; i < kListers; ++i) clients.emplace_back([&, i] { listCoins(port, listings[i]); });
    for (int i = 0; i < kTraders; ++i) clients.emplace_back([&, i] { trade(port, i, trades[i]); });
    for (std::thread& client : clients) client.join();
    Tally listed, traded;
    for (const Tally& tally : listings) listed.add(tally);
    for (const Tally& tally : trades) traded.add(tally);

    ASSERT_TRUE(server.isRunning()) << "it ended with status " << server.waitForExit().value_or(0) << ": "
                                    << server.errorOutput();
    for (const std::string& wrong : listed.wrong) ADD_FAILURE() << wrong;
    for (const std::string& wrong : traded.wrong) ADD_FAILURE() << wrong;
    Tally afterwards;
    Client(port).call("/view_coin?" + query({{"abrv", coinName(0)}}), isJsonObject, afterwards);
    EXPECT_EQ(afterwards.whole, 1) << "a new client is not served once the others have gone";
    Client(port).call("/list_coins", isWholeListing, afterwards);
    std::printf("[figure] %llu MiB: listings %d whole, %d refused, %d dropped; trades %d whole, %d refused, "
                "%d dropped; then a listing %s; peak resident %lld MiB\n",
                static_cast<unsigned long long>(limit / kMiB), listed.whole, listed.refused, listed.dropped,
                traded.whole, traded.refused, traded.dropped, afterwards.whole == 2 ? "whole" : "refused",
                statusKiB(server.pid(), "VmHWM") / 1024);
    server.kill();
  }
}

}  // namespace
}  // namespace corvane::testing
