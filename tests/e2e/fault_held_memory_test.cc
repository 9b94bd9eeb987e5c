// What clients that finish a request and then stall can make the service
// hold: answers never read and bodies never sent share one budget, so that
// hundreds of them grow resident memory by a bounded amount, other clients
// are served meanwhile, and nothing is left behind once they are gone.
#include <sys/socket.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/market_fixture.h"
#include "support/process_status.h"
#include "support/sanitizer_factor.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMiB = 1 << 20;
constexpr int kConnections = 300;
// Stalled clients come this many at a time (see openStalledClients), so that at
// most this many of their requests are on their way in or being handled at
// once, however many threads the service has.
constexpr std::size_t kAtOnce = 4;
// The budget of 64 MiB for what waiting connections hold, with as much again
// for the requests on their way in or being handled (the largest, a
// redirect, some 10 MiB each) and the allocator's own keeping.
constexpr long long kGrowthBoundKiB = 128 * 1024 * kSanitizerMemoryFactor;
// Once every stalled client has gone: small blocks the allocator keeps.
constexpr long long kLeftBehindBoundKiB = 32 * 1024 * kSanitizerMemoryFactor;
// Bounds on waiting for the service, never timings.
constexpr milliseconds kWaitBound{60000};
// The head of every stalled request stays this far under the 1 MiB head limit.
constexpr std::size_t kHeadRoom = 256;
// Coins whose long first lines make the listing some 8 MiB, more than the
// socket buffers of a client that does not read can take.
constexpr int kLongCoins = 16;
constexpr std::size_t kLongAbrv = 256 * 1024;

struct StalledKind {
  const char* name;
  std::string request;
};

// Names the kind in test output, rather than dumping its bytes.
void PrintTo(const StalledKind& kind, std::ostream* out) { *out << kind.name; }

// A head just under the limit, nearly all of it the target: start, then its
// last byte repeated, then end.
std::string bigHeadWithTarget(const std::string& start, const std::string& end, const std::string& fields) {
  const std::size_t rest = start.size() + end.size() + fields.size() + sizeof " HTTP/1.1\r\n\r\n";
  return start + std::string(kMiB - kHeadRoom - rest, start.back()) + end + " HTTP/1.1\r\n" + fields + "\r\n";
}

std::vector<StalledKind> stalledKinds() {
  return {
      // The 301's Location is three times the target: %FF for each byte.
      {"redirect never read", bigHeadWithTarget("GET /\xff", "/./", "Host: x\r\n")},
      {"large listing never read", "GET /list_coins HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"body never sent", bigHeadWithTarget("GET /list_coins?q", "", "Host: x\r\nContent-Length: 10\r\n")},
  };
}

// Hundreds of clients against a service started on the market that
// writeMarket writes: the open-files limit raised for them, and
// AddressSanitizer's quarantine kept small.
class StalledClientsTest : public MarketTest {
 protected:
  void SetUp() override {
    // The test's clients and the service's connections, with room for the rest.
    const std::size_t needed = 2 * kConnections + 256;
    if (!raiseOpenFileLimit(needed)) GTEST_SKIP() << "the open-files limit is under " << needed;
    // Freed memory held back by AddressSanitizer to catch late uses would
    // count as resident: kept small, so that the figure is what the service holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=16").c_str(), 1);
    writeMarket();
    MarketTest::SetUp();
    if (asan) {
      ::setenv("ASAN_OPTIONS", asan, 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
  }

  // Writes the coin files the service starts with.
  virtual void writeMarket() = 0;

  // Another client meanwhile: answered within the bound, as before.
  void expectOthersServed(int expectedStatus) {
    const HttpResponse probe = get(port(), "/view_coin?abrv=NONE&signature=0123456789abcdef", kWaitBound);
    EXPECT_EQ(probe.status, expectedStatus) << probe.error;
  }

  // Once the clients have gone: every connection closed on the service's
  // side too, what they held let go, and others served.
  void expectNothingLeftBehind(pid_t pid, std::size_t idleDescriptors, long long idleResident, int probeStatus) {
    EXPECT_TRUE(waitForDescriptorsAtMost(pid, idleDescriptors, kWaitBound))
        << openDescriptors(pid) << " descriptors open, " << idleDescriptors << " when idle";
    EXPECT_TRUE(waitForResidentAtMost(pid, idleResident + kLeftBehindBoundKiB, kWaitBound))
        << statusKiB(pid, "VmRSS") - idleResident << " KiB more resident than when idle";
    expectOthersServed(probeStatus);
    EXPECT_TRUE(server_->isRunning());
  }
};

class FaultHeldMemoryTest : public StalledClientsTest, public ::testing::WithParamInterface<StalledKind> {
 protected:
  void writeMarket() override {
    for (int i = 0; i < kLongCoins; ++i) {
      const std::string name = "LNG" + std::to_string(100 + i);
      ASSERT_TRUE(market_.writeFile(name, std::string(kLongAbrv, 'a') + "\n1\n2\n0123456789abcdef\n3\nlong"));
    }
  }
};

TEST_P(FaultHeldMemoryTest, HundredsOfStalledClientsHoldABoundedAmountAndLeaveNothingBehind) {
  const StalledKind& kind = GetParam();
  ASSERT_GT(answer("/list_coins").size(), kLongCoins * kLongAbrv);
  const int probeStatus = get(port(), "/view_coin?abrv=NONE&signature=0123456789abcdef").status;
  ASSERT_NE(probeStatus, 0);
  const pid_t pid = server_->pid();
  const std::size_t idleDescriptors = openDescriptors(pid);
  const long long baseline = statusKiB(pid, "VmHWM");
  const long long idleResident = statusKiB(pid, "VmRSS");
  ASSERT_GT(baseline, 0);
  std::vector<HttpConnection> clients(kConnections);
  ASSERT_TRUE(openStalledClients(clients, port(), kind.request, kAtOnce, kWaitBound));
  ASSERT_TRUE(waitUntilReadAll(port(), kWaitBound)) << unreadOnPort(port()) << " bytes unread";
  expectOthersServed(probeStatus);
  const long long peak = statusKiB(pid, "VmHWM") - baseline;
  std::printf("[figure] %d stalled (%s): peak resident %+lld KiB over the idle service, %+lld KiB now\n",
              kConnections, kind.name, peak, statusKiB(pid, "VmRSS") - idleResident);
  EXPECT_LT(peak, kGrowthBoundKiB);
  clients.clear();
  expectNothingLeftBehind(pid, idleDescriptors, idleResident, probeStatus);
}

// Waves that come all at once, on a market of 100,000 coins: every server
// thread handles a client of the wave at the same moment, so what they hold
// while being handled adds up beside the budgets; and a wave may land on a
// service whose listing texts are not written yet.
constexpr int kMarketCoins = 100000;
constexpr int kWaveClients = 300;

struct Wave {
  const char* name;
  bool tradeBetween;  // a trade between each two listings, so that each writes new texts
  std::string request;
};

void PrintTo(const Wave& wave, std::ostream* out) { *out << wave.name; }

std::vector<Wave> waves() {
  return {
      {"listings of a changing market", true, "GET /list_coins HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"redirects", false, bigHeadWithTarget("GET /\xff", "/./", "Host: x\r\n")},
  };
}

class FaultWaveMemoryTest : public StalledClientsTest, public ::testing::WithParamInterface<Wave> {
 protected:
  void writeMarket() override {
    for (int i = 0; i < kMarketCoins; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "C%05d", i);
      ASSERT_TRUE(market_.writeFile(name, std::string(name) + "\n100\n1000000\n0123456789abcdef\n3\nm"));
    }
  }

  // A trade of one share of the i-th coin of a stride through the market.
  void trade(HttpConnection& trader, int i) {
    char abrv[8];
    std::snprintf(abrv, sizeof abrv, "C%05d", i * 331 % kMarketCoins);
    ASSERT_TRUE(trader.sendRaw(formatRequest("GET", std::string("/buy?abrv=") + abrv + "&username=u&password=p&amt=1",
                                             {{"Host", "x"}})))
        << trader.error();
    const std::optional<HttpResponse> bought = trader.readResponse(false, kWaitBound);
    ASSERT_TRUE(bought) << trader.error();
    ASSERT_EQ(bought->status, 200);
  }
};

TEST_P(FaultWaveMemoryTest, AWaveAtOnceHoldsABoundedAmountAndLeavesNothingBehind) {
  const Wave& wave = GetParam();
  answer("/register_user", "username=u&password=p");
  const pid_t pid = server_->pid();
  const std::size_t idleDescriptors = openDescriptors(pid);
  // The idle service: started, its listing texts not yet written.
  const long long baseline = statusKiB(pid, "VmHWM");
  const long long idleResident = statusKiB(pid, "VmRSS");
  ASSERT_GT(baseline, 0);
  HttpConnection trader;
  ASSERT_TRUE(trader.connect(port())) << trader.error();
  std::vector<HttpConnection> clients(kWaveClients);
  for (int i = 0; i < kWaveClients; ++i) {
    ASSERT_TRUE(clients[i].connect(port(), "127.0.0.1", kHttpTimeout, 4096)) << clients[i].error();
    ASSERT_TRUE(clients[i].sendRaw(wave.request)) << clients[i].error();
    if (wave.tradeBetween) trade(trader, i);
  }
  ASSERT_TRUE(waitUntilReadAll(port(), kWaitBound)) << unreadOnPort(port()) << " bytes unread";
  expectOthersServed(200);
  const long long peak = statusKiB(pid, "VmHWM") - baseline;
  std::printf("[figure] %d at once (%s): peak resident %+lld KiB over the idle service, %+lld KiB now\n",
              kWaveClients, wave.name, peak, statusKiB(pid, "VmRSS") - idleResident);
  EXPECT_LT(peak, kGrowthBoundKiB);
  clients.clear();
  trader.close();
  expectNothingLeftBehind(pid, idleDescriptors, idleResident, 200);
}

// A case's name in test output: its kind's name without spaces.
template <typename Param>
std::string caseName(const ::testing::TestParamInfo<Param>& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) {
    if (c != ' ') name.push_back(c);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EachWave, FaultWaveMemoryTest, ::testing::ValuesIn(waves()), caseName<Wave>);
INSTANTIATE_TEST_SUITE_P(EachKind, FaultHeldMemoryTest, ::testing::ValuesIn(stalledKinds()), caseName<StalledKind>);

}  // namespace
}  // namespace corvane::testing
