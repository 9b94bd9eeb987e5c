// The service under load: concurrent trades stay atomic, slow and idle
// clients do not delay others, and running out of descriptors is survived.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "market/failure_messages.h"
#include "support/http_client.h"
#include "support/market_fixture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads one answer per request over a keep-alive connection, reconnecting
// only when there is none yet.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : port_(port) {}

  // Sends the next request only after the previous answer has been read or given up. Returns
  // nothing if connecting, sending or reading fails; error() then tells why.
  std::optional<HttpResponse> call(const std::string& target) {
    if (connection_.fd() < 0 && !connection_.connect(port_)) return std::nullopt;
    if (!connection_.sendRaw(formatRequest("GET", target, {{"Host", "127.0.0.1"}}))) return std::nullopt;
    std::optional<HttpResponse> response = connection_.readResponse();
    // Dropping the connection keeps a late answer to this request from being taken for the answer
    // to the next one; the next call connects afresh.
    if (!response) connection_.close();
    return response;
  }

  const std::string& error() const { return connection_.error(); }

 private:
  int port_;
  HttpConnection connection_;
};

// ---------------------------------------------------------------------------
// Atomic trades

constexpr char kTradedCoin[] = "TRD";
constexpr long long kStartValue = 10;
constexpr long long kStartAmount = 40;
// Registration requests do not carry this sum, so it has to match what the service gives a new
// user; the ledger and the wallet checks start from it.
constexpr long long kStartMoney = 1000;
// What one share adds to the Value when bought and takes off when sold. The coin starts at 10 + 10
// x 40 = 410; after a purchase of 4 it shows Value 50 and Amount 36, again 410.
constexpr long long kPriceStep = 10;
constexpr int kTraders = 8;
constexpr int kTradesPerTrader = 150;
constexpr int kMaxShares = 4;
// Checked before each trade, so it stops new trades from starting but does not cut off one under
// way.
constexpr auto kTradeBudget = std::chrono::seconds(40);

// A purchase or sale moves Value and Amount together: Value + 10 x Amount never changes.
constexpr long long kMarketInvariant = kStartValue + kPriceStep * kStartAmount;

std::string userName(int trader) { return "trader" + std::to_string(trader); }
std::string passwordOf(int trader) { return "pw-" + std::to_string(trader); }

// One user's trades, one at a time, and what they must have done.
struct TraderLedger {
  long long bought = 0;
  long long sold = 0;
  int successes = 0;
  int failures = 0;
  // Gathered in the trader's own thread and turned into test failures only after the threads have
  // been joined.
  std::vector<std::string> mismatches;

  long long holdings() const { return bought - sold; }
  // Money moves by one per share, whatever the Value: after 4 bought and 1 sold it is 997 with 3
  // shares held. The two therefore always add up to 1000, which watchMarket() relies on.
  long long money() const { return kStartMoney - bought + sold; }
};

// Makes one random trade and judges the answer against the ledger as it stood before. That works
// because a user trades from one thread, one request at a time, so the ledger is exact when the
// answer comes.
void trade(int trader, KeepAliveClient& client, std::mt19937& random, TraderLedger& ledger) {
  // Remainders 0 to 54 buy, about 55 in 100, so holdings tend to grow and sales have something to
  // draw on.
  const bool buying = random() % 100 < 55;
  const long long shares = 1 + static_cast<long long>(random() % kMaxShares);
  const std::string target = std::string(buying ? "/buy?" : "/sell?") + query({{"abrv", kTradedCoin},
                                                                               {"username", userName(trader)},
                                                                               {"password", passwordOf(trader)},
                                                                               {"amt", std::to_string(shares)}});
  const std::optional<HttpResponse> response = client.call(target);
  const std::string what = std::string(buying ? "buy " : "sell ") + std::to_string(shares) + " by " + userName(trader);
  if (!response || response->status != 200) {
    ledger.mismatches.push_back(what + ": no answer: " + client.error());
    return;
  }
  const std::string& body = response->body;
  // Refusals also come with status 200, so this member has to be looked for before the trade's
  // numbers.
  if (const auto failure = stringMember(body, "failure")) {
    ++ledger.failures;
    // A buyer cannot know the price or the shares left at that moment, as others trade too, so
    // both refusals are accepted unchecked. A sale depends only on the user's own holdings, so its
    // refusal must agree with the ledger.
    const bool expected = buying ? (*failure == kNotEnoughMoney || *failure == kNoSharesLeft)
                                 : (*failure == kNotEnoughCoins && ledger.holdings() < shares);
    if (!expected) ledger.mismatches.push_back(what + ": unexpected failure " + body);
    return;
  }
  const auto value = integerMember(body, "Value");
  const auto amount = integerMember(body, "Amount");
  if (!value || !amount || value.value() + kPriceStep * amount.value() != kMarketInvariant) {
    ledger.mismatches.push_back(what + ": answer is no whole trade: " + body);
    return;
  }
  if (buying) {
    // The answer shows the coin after this trade alone, so it reveals the price paid.
    const long long priceBefore = *value - kPriceStep * shares;
    // Undoing the rise gives the price: buying 3 at Value 10 is answered with 40, and 40 - 30 =
    // 10, so the user needed 3 x 10 = 30.
    if (ledger.money() < shares * priceBefore)
      ledger.mismatches.push_back(what + ": bought without the money: " + body);
    // Amount plus shares is the stock before the purchase, and it only has to be 1 or more: 4
    // bought with 2 left, answered with Amount -2, passes.
    if (*amount + shares < 1) ledger.mismatches.push_back(what + ": bought with no shares left: " + body);
    // Updated last, since the checks above need the money from before the trade; the sale below
    // keeps the same order.
    ledger.bought += shares;
  } else {
    if (ledger.holdings() < shares) ledger.mismatches.push_back(what + ": sold shares it did not hold: " + body);
    ledger.sold += shares;
  }
  ++ledger.successes;
}

// Watches the market while it trades: every listing and wallet must show whole trades only.
void watchMarket(int port, const std::atomic<bool>& stop, std::vector<std::string>& mismatches, int& snapshots) {
  KeepAliveClient client(port);
  // Goes round the eight wallets in turn. The flag is read once per round, so a round already
  // begun is finished after the stop.
  for (int round = 0; !stop.load(); ++round) {
    const int trader = round % kTraders;
    const std::optional<HttpResponse> listing = client.call("/list_coins");
    const std::optional<HttpResponse> wallet =
        client.call("/view_wallet?" + query({{"username", userName(trader)}, {"password", passwordOf(trader)}}));
    if (!listing || !wallet) {
      mismatches.push_back("watcher: no answer: " + client.error());
      return;
    }
    const auto value = integerMember(listing->body, "Value");
    const auto amount = integerMember(listing->body, "Amount");
    if (!value || !amount || *value + kPriceStep * *amount != kMarketInvariant) {
      mismatches.push_back("listing shows a partial trade: " + listing->body);
    }
    const auto money = integerMember(wallet->body, "Money");
    // A wallet that does not list the coin counts as holding none.
    const long long held = integerMember(wallet->body, kTradedCoin).value_or(0);
    // The watcher cannot know how far a trader has got, but money plus shares is the same before
    // and after a whole trade, so their sum can be checked at any moment.
    if (!money || *money + held != kStartMoney) mismatches.push_back("wallet shows a partial trade: " + wallet->body);
    ++snapshots;
  }
}

class FaultLoadTest : public MarketTest {};

TEST_F(FaultLoadTest, ConcurrentTradesAddUpToTheAnsweredSuccesses) {
  ASSERT_NE(stringMember(answer("/create", query({{"abrv", kTradedCoin},
                                                  {"metadata", "traded"},
                                                  {"value", std::to_string(kStartValue)},
                                                  {"amt", std::to_string(kStartAmount)}})),
                         "Signature"),
            std::nullopt);
  for (int trader = 0; trader < kTraders; ++trader) {
    answer("/register_user", query({{"username", userName(trader)}, {"password", passwordOf(trader)}}));
  }

  // Printed at the end so the same trades can be drawn again. How the threads interleave is not
  // fixed by it, so a run may still differ.
  const std::uint32_t seed = std::random_device{}();
  const auto deadline = Clock::now() + kTradeBudget;
  // Sized before the threads start and not resized while they run, so references to elements stay
  // valid and each thread can write its own ledger without a lock.
  std::vector<TraderLedger> ledgers(kTraders);
  std::vector<std::thread> traders;
  for (int trader = 0; trader < kTraders; ++trader) {
    // The trader number is captured by copy because the loop variable changes while the threads
    // start. What is captured by reference outlives them, as they are joined below.
    traders.emplace_back([&, trader] {
      std::mt19937 random(seed + static_cast<std::uint32_t>(trader));
      KeepAliveClient client(port());
      for (int i = 0; i < kTradesPerTrader && Clock::now() < deadline; ++i)
        trade(trader, client, random, ledgers[trader]);
    });
  }
  std::atomic<bool> stop{false};
  std::vector<std::string> watchMismatches;
  int snapshots = 0;
  std::thread watcher([&] { watchMarket(port(), stop, watchMismatches, snapshots); });
  // The order matters: the traders finish first, then the flag is set, then the watcher is joined,
  // which would otherwise never return. After that, the ledgers and watcher results can be read
  // without a lock.
  for (std::thread& thread : traders) thread.join();
  stop = true;
  watcher.join();

  std::vector<std::string> mismatches = watchMismatches;
  long long netBought = 0;
  int successes = 0, failures = 0;
  for (int trader = 0; trader < kTraders; ++trader) {
    const TraderLedger& ledger = ledgers[trader];
    mismatches.insert(mismatches.end(), ledger.mismatches.begin(), ledger.mismatches.end());
    netBought += ledger.holdings();
    successes += ledger.successes;
    failures += ledger.failures;
    const std::string wallet =
        answer("/view_wallet", query({{"username", userName(trader)}, {"password", passwordOf(trader)}}));
    // A member missing from the wallet compares unequal to any number, so a wallet without Money
    // is reported as well.
    if (integerMember(wallet, "Money") != ledger.money() ||
        integerMember(wallet, kTradedCoin).value_or(0) != ledger.holdings()) {
      mismatches.push_back(userName(trader) + " wallet " + wallet + " but answered trades give Money " +
                           std::to_string(ledger.money()) + " and " + std::to_string(ledger.holdings()) + " shares");
    }
  }
  const std::string listing = answer("/list_coins");
  // The coin must reflect the net of all answered trades: with 5 shares net bought, Amount 35 and
  // Value 60.
  if (integerMember(listing, "Amount") != kStartAmount - netBought ||
      integerMember(listing, "Value") != kStartValue + kPriceStep * netBought) {
    mismatches.push_back("coin " + listing + " but answered trades give Amount " +
                         std::to_string(kStartAmount - netBought) + " and Value " +
                         std::to_string(kStartValue + kPriceStep * netBought));
  }
  std::printf(
      "[figure] trades: %d answered (%d successes, %d refusals), snapshots watched: %d, mismatches: %zu "
      "(seed %u)\n",
      successes + failures, successes, failures, snapshots, mismatches.size(), seed);
  for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
  // If no trade succeeded, the totals would agree trivially, so at least one success is required.
  EXPECT_GT(successes, 0);
}

// ---------------------------------------------------------------------------
// Slow and idle clients

constexpr int kSeededCoins = 2000;
constexpr int kPipelinedListings = 200;
// One descriptor each on our side too. With kSpareDescriptors on top, the test needs an open-files
// limit of at least 2,200 and is skipped below that.
constexpr int kIdleConnections = 2000;
constexpr int kTimedRequests = 50;
constexpr milliseconds kWorstLatencyBound{1000};
// Longer than the latency bound, so an answer that is too slow is still measured instead of being
// cut off at the bound.
constexpr milliseconds kGiveUpAfter{5000};
constexpr milliseconds kAcceptWait{30000};
constexpr rlim_t kSpareDescriptors = 200;

// Writes the index in base 26, lowest digit first: 0 gives SAAA, 1 SBAA, 26 SABA. Three letters
// allow 17,576 names, so the 2,000 used are all different.
std::string seededCoinName(int index) {
  std::string name = "S";
  for (int digit = 0; digit < 3; ++digit, index /= 26) name.push_back(static_cast<char>('A' + index % 26));
  return name;
}

// Raises this process's soft open-files limit to the hard limit; returns the new soft limit.
rlim_t raiseOwnOpenFileLimit() {
  rlimit limit{};
  // The caller takes a limit of 0 as too low and skips the test.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Read back rather than assumed, so the result is the limit really in force even if raising it
  // failed.
  return limit.rlim_cur;
}

// Idle connections: half of them stop in the middle of a request head.
std::vector<HttpConnection> openIdleConnections(int port, int count, std::string& error) {
  std::vector<HttpConnection> idle(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    HttpConnection& connection = idle[static_cast<std::size_t>(i)];
    // Even connections send nothing at all; odd ones send a head without the blank line that would
    // end it.
    if (!connection.connect(port) || (i % 2 == 1 && !connection.sendRaw("GET /list_coins HTTP/1.1\r\nHost: x\r\n"))) {
      // The error text is taken before the resize, which destroys this connection. The caller sees
      // the failure by the size being less than count.
      error = "idle connection " + std::to_string(i) + ": " + connection.error();
      idle.resize(static_cast<std::size_t>(i));
      break;
    }
  }
  return idle;
}

// Waits until the process holds at least count open descriptors, so that a
// measurement starts once the service has taken every connection.
bool waitForDescriptors(pid_t pid, std::size_t count, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::filesystem::path fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (;;) {
    // With an error code, a process that has gone leads to a low count and another try until the
    // deadline, not to an exception.
    std::error_code error;
    std::size_t open = 0;
    for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) ++open;
    if (open >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

class FaultSlowClientTest : public MarketTest {
 protected:
  // The coin files are written before MarketTest::SetUp() runs, so the market is full by then. If
  // a write fails, SetUp ends at once and googletest does not run the test body.
  void SetUp() override {
    for (int i = 0; i < kSeededCoins; ++i) {
      const std::string name = seededCoinName(i);
      ASSERT_TRUE(market_.writeFile(name, name + "\n100\n5\n0123456789abcdef\n1700000000\nseeded coin"));
    }
    MarketTest::SetUp();
  }
};

TEST_F(FaultSlowClientTest, SlowAndIdleClientsDoNotDelayOthers) {
  const rlim_t limit = raiseOwnOpenFileLimit();
  if (limit < static_cast<rlim_t>(kIdleConnections) + kSpareDescriptors) {
    GTEST_SKIP() << "open-files hard limit " << limit << " is too low for " << kIdleConnections << " idle connections";
  }
  // Enough shares for the timed loop below, which buys 16 of them one by one.
  const std::string coin =
      answer("/create", query({{"abrv", "FAST"}, {"metadata", "m"}, {"value", "1"}, {"amt", "1000000"}}));
  const std::string signature = stringMember(coin, "Signature").value_or("");
  answer("/register_user", query({{"username", "quick"}, {"password", "pw"}}));

  // Kept open to the end without reading a single answer.
  HttpConnection slow;
  ASSERT_TRUE(slow.connect(port())) << slow.error();
  // A small receive buffer takes in fewer answer bytes, so the service finds itself unable to send
  // sooner.
  const int smallBuffer = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
  std::string pipelined;
  for (int i = 0; i < kPipelinedListings; ++i) pipelined += formatRequest("GET", "/list_coins", {{"Host", "x"}});
  ASSERT_TRUE(slow.sendRaw(pipelined)) << slow.error();

  std::string idleError;
  std::vector<HttpConnection> idle = openIdleConnections(port(), kIdleConnections, idleError);
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(kIdleConnections)) << idleError;
  // The extra one is the slow client. Connections can complete in the kernel before the service
  // accepts them, so without this wait the first timings could include the taking of idle ones.
  ASSERT_TRUE(waitForDescriptors(server_->pid(), kIdleConnections + 1, kAcceptWait))
      << "the service did not take the idle connections";

  using Milliseconds = std::chrono::duration<double, std::milli>;
  std::vector<Milliseconds> latencies;
  for (int i = 0; i < kTimedRequests; ++i) {
    std::string target;
    // Alternates between viewing a coin, creating one and buying a share. The created names run
    // F101, F104 up to F149, so none repeats.
    switch (i % 3) {
      case 0:
        target = "/view_coin?" + query({{"abrv", "FAST"}, {"signature", signature}});
        break;
      case 1:
        target = "/create?" +
                 query({{"abrv", "F" + std::to_string(100 + i)}, {"metadata", "m"}, {"value", "1"}, {"amt", "1"}});
        break;
      default:
        target = "/buy?" + query({{"abrv", "FAST"}, {"username", "quick"}, {"password", "pw"}, {"amt", "1"}});
    }
    const auto start = Clock::now();
    const HttpResponse response = get(port(), target, kGiveUpAfter);
    // Recorded before the status check, so a request that got no answer still counts. The loop
    // then stops, as each further one might use up the full wait.
    latencies.push_back(Clock::now() - start);
    if (response.status != 200) {
      ADD_FAILURE() << target << ": no answer while a client is slow: " << response.error;
      break;
    }
    EXPECT_EQ(stringMember(response.body, "failure"), std::nullopt) << target << ": " << response.body;
  }
  // Bytes that have reached the slow client and lie unread. Printed for information only.
  int queued = 0;
  ::ioctl(slow.fd(), FIONREAD, &queued);
  std::sort(latencies.begin(), latencies.end());
  ASSERT_FALSE(latencies.empty());
  const Milliseconds worst = latencies.back();
  // Needs the sorted list. With 50 values this takes index 25, the upper of the two middle ones;
  // only the worst value is tested against a bound.
  const Milliseconds median = latencies[latencies.size() / 2];
  std::printf(
      "[figure] slow-client latency: worst %.1f ms, median %.1f ms over %zu requests; idle connections: %zu, "
      "pipelined listings: %d, bytes waiting unread at the slow client: %d\n",
      worst.count(), median.count(), latencies.size(), idle.size(), kPipelinedListings, queued);
  EXPECT_LT(worst.count(), Milliseconds(kWorstLatencyBound).count()) << "worst latency in ms";
  EXPECT_TRUE(server_->isRunning());
}

// ---------------------------------------------------------------------------
// Descriptor exhaustion

constexpr int kExhaustingConnections = 200;
constexpr milliseconds kExhaustionConnectTimeout{2000};
constexpr auto kRecoveryBudget = std::chrono::seconds(15);

// Runs the service with its hard (and so its soft) open-files limit lowered
// to the parameter: a low one runs out while the server is still setting up,
// a higher one once it is serving.
class FaultDescriptorTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // With sh -c, the first argument after the script becomes $0, here the service binary, and the
    // rest "$@". exec replaces the shell, so the process watched by isRunning() and waitForExit()
    // is the service itself.
    const std::string lowerLimit = "ulimit -n " + std::to_string(GetParam()) + "; exec \"$0\" \"$@\"";
    server_ = std::make_unique<ServerProcess>(
        market_.path(), std::vector<std::string>{"-c", lowerLimit, serviceBinary(), "0"}, "/bin/sh");
  }

  // Declared before server_, so it is destroyed after it and the directory outlasts the process
  // object that uses it.
  TempDir market_;
  std::unique_ptr<ServerProcess> server_;
};

std::string createTarget(const std::string& abrv) {
  return "/create?" + query({{"abrv", abrv}, {"metadata", "m"}, {"value", "1"}, {"amt", "1"}});
}

TEST_P(FaultDescriptorTest, ServiceAnswersAgainOnceConnectionsBeyondTheLimitAreGone) {
  if (!server_->start()) {
    std::printf("[figure] open-files limit %d: the service did not start\n", GetParam());
    FAIL() << "the service does not start under an open-files limit of " << GetParam() << ": " << server_->error();
  }
  const int port = server_->port();
  // Holds the connections open together; 200 is more than either limit allows the service to have.
  std::vector<HttpConnection> flood(kExhaustingConnections);
  int connected = 0;
  for (int i = 0; i < kExhaustingConnections; ++i) {
    HttpConnection& connection = flood[static_cast<std::size_t>(i)];
    // A failed connection is expected here and merely skipped. A successful one need not have been
    // accepted, as the kernel can complete it on the service's behalf.
    if (!connection.connect(port, "127.0.0.1", kExhaustionConnectTimeout)) continue;
    ++connected;
    // Requests that need a descriptor of their own (a coin file) while none may be left.
    connection.sendRaw(formatRequest("GET", createTarget("X" + std::to_string(100 + i)), {{"Host", "x"}}),
                       kExhaustionConnectTimeout);
  }
  // Let the service take what it can, then let every connection go.
  std::this_thread::sleep_for(milliseconds(300));
  flood.clear();

  bool recovered = false;
  std::string lastError;
  const auto deadline = Clock::now() + kRecoveryBudget;
  // Asks again until a coin is created, the budget is spent or the service has died.
  while (!recovered && Clock::now() < deadline && server_->isRunning()) {
    const HttpResponse response = get(port, createTarget("AFTER"), milliseconds(2000));
    // Refusals come with status 200 too, so only a Signature shows that the coin was created.
    recovered = response.status == 200 && stringMember(response.body, "Signature").has_value();
    lastError = response.error + " " + response.body;
    if (!recovered) std::this_thread::sleep_for(milliseconds(100));
  }
  const bool alive = server_->isRunning();
  std::printf(
      "[figure] open-files limit %d: connections tried: %d (connected %d), service alive: %s, "
      "recovered: %s\n",
      GetParam(), kExhaustingConnections, connected, alive ? "yes" : "no", recovered ? "yes" : "no");
  // Tested before recovered, which is false for a dead service as well; this way the failure names
  // the real cause and the exit code.
  ASSERT_TRUE(alive) << "the service died (exit " << server_->waitForExit(milliseconds(0)).value_or(999)
                     << ") under an open-files limit of " << GetParam();
  ASSERT_TRUE(recovered) << lastError;
  // An answer alone does not prove that the coin was stored; its file, which needs a descriptor of
  // its own, does.
  EXPECT_TRUE(market_.readFile("AFTER").has_value()) << "a coin created after recovery has no file";
}

INSTANTIATE_TEST_SUITE_P(OpenFileLimits, FaultDescriptorTest, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names the two runs Limit32 and Limit64, so a report shows which limit
                           // failed.
                           return "Limit" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace corvane::testing
