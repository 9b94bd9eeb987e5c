// What clients that stall can make the board hold, measured from outside the
// board's process: streams never read, answers never read, heads and bodies
// never finished, hundreds and thousands of each, grow its resident memory
// by a bounded amount; other clients are served meanwhile, and nothing is
// left behind once they are gone.
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_process.h"
#include "support/http_client.h"
#include "support/process_status.h"
#include "support/sanitizer_factor.h"
#include "support/temp_dir.h"

namespace corvane::board::testing {
namespace {

using corvane::testing::get;
using corvane::testing::kSanitizerMemoryFactor;
using corvane::testing::HttpConnection;
using corvane::testing::HttpResponse;
using corvane::testing::openDescriptors;
using corvane::testing::statusKiB;
using corvane::testing::TempDir;
using corvane::testing::unreadOnPort;
using corvane::testing::waitForDescriptorsAtMost;
using corvane::testing::waitForResidentAtMost;
using corvane::testing::waitUntilReadAll;
using std::chrono::milliseconds;

// Held for stalled clients: 64 MiB of bodies and answers, 64 MiB of queued
// events, 16 MiB of unfinished heads, each within the bound on its own; with
// a few KiB of each connection's own and the allocator's keeping beside.
constexpr long long kGrowthBoundKiB = 128 * 1024 * kSanitizerMemoryFactor;
// Once every stalled client has gone: small blocks the allocator keeps.
constexpr long long kLeftBehindBoundKiB = 32 * 1024 * kSanitizerMemoryFactor;
constexpr milliseconds kWaitBound{120000};
// Stalled clients come this many at a time, each few once the board has read the ones before.
constexpr std::size_t kAtOnce = 16;
constexpr std::size_t kHeadLimit = 16 * 1024;

// A wallet answer just under the board's 1 MiB bound: a player with many
// holdings of nothing.
std::string bigWallet() {
  std::string coins;
  for (int i = 0; coins.size() < (1u << 20) - 200; ++i) coins += (i ? ",\"" : "\"") + std::to_string(100000 + i) + "\":0";
  return "{\"Name\":\"trader\",\"PasswordHash\":\"eeDXEiQlt54miYkJqbRpZauNeQI=\",\"Money\":1000,\"Coins\":{" + coins +
         "}}\n";
}

// A head just under the board's limit: fields up to it, then what ends follows.
std::string bigHead(const std::string& start, const std::string& end) {
  const std::string field = "X-Fill: ";
  const std::size_t room = kHeadLimit - 256 - start.size() - field.size() - end.size();
  return start + field + std::string(room, 'f') + "\r\n" + end;
}

struct StalledKind {
  const char* name;
  std::string request;
};

std::vector<StalledKind> stalledKinds() {
  const std::string form = "username=trader&password=pw";
  return {
      {"stream never read", "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"wallet never read",
       "POST /api/wallet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form},
      {"listing never read", "GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"body never finished",
       bigHead("POST /api/wallet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16384\r\n", "\r\nx")},
      {"head never finished", bigHead("GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n", "")},
  };
}

struct Crowd {
  StalledKind kind;
  std::size_t clients;
};

void PrintTo(const Crowd& crowd, std::ostream* out) { *out << crowd.clients << " " << crowd.kind.name; }

std::vector<Crowd> crowds() {
  std::vector<Crowd> all;
  for (const std::size_t clients : {300u, 2000u}) {
    for (const StalledKind& kind : stalledKinds()) all.push_back({kind, clients});
  }
  return all;
}

class FaultHeldMemoryTest : public ::testing::TestWithParam<Crowd> {
 protected:
  void SetUp() override {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The test's clients and the market's connections, with room for the rest.
    const rlim_t needed = GetParam().clients + 512;
    if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
      limit.rlim_cur = needed;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < needed) GTEST_SKIP() << "open-files limit " << limit.rlim_max << " is under " << needed;
    // A listing of some 2.5 MB: more than a socket's buffers take.
    market_.emplace(marketAnswer(listingBody(20000, 100, 5)));
    market_->market().answerTargetsStartingWith("/view_wallet", marketAnswer(bigWallet()));
    // Freed memory held back by AddressSanitizer would count as resident: kept small.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=16").c_str(), 1);
    board_.emplace(directory_.path(), market_->market().address());
    const bool started = board_->start();
    if (asan) {
      ::setenv("ASAN_OPTIONS", asan, 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(started) << board_->error();
  }

  int port() const { return board_->port(); }

  // Another client meanwhile: answered within the bound, as before.
  void expectOthersServed() {
    const HttpResponse probe = get(port(), "/api/history?abrv=C7", kWaitBound);
    EXPECT_EQ(probe.status, 200) << probe.error;
  }

  TempDir directory_;
  std::optional<MarketThread> market_;
  std::optional<BoardProcess> board_;
};

TEST_P(FaultHeldMemoryTest, StalledClientsHoldABoundedAmountAndLeaveNothingBehind) {
  const Crowd& crowd = GetParam();
  ASSERT_EQ(get(port(), "/api/market", kWaitBound).status, 200);  // the first poll has ended
  expectOthersServed();
  const pid_t pid = board_->pid();
  const std::size_t idleDescriptors = openDescriptors(pid);
  const long long baseline = statusKiB(pid, "VmHWM");
  const long long idleResident = statusKiB(pid, "VmRSS");
  ASSERT_GT(baseline, 0);
  std::vector<HttpConnection> clients(crowd.clients);
  ASSERT_TRUE(openStalledClients(clients, port(), crowd.kind.request, kAtOnce, kWaitBound));
  ASSERT_TRUE(waitUntilReadAll(port(), kWaitBound)) << unreadOnPort(port()) << " bytes unread";
  expectOthersServed();
  const long long peak = statusKiB(pid, "VmHWM") - baseline;
  std::printf("[figure] %zu stalled (%s): peak resident %+lld KiB over the idle board, %+lld KiB now\n",
              crowd.clients, crowd.kind.name, peak, statusKiB(pid, "VmRSS") - idleResident);
  EXPECT_LT(peak, kGrowthBoundKiB);
  clients.clear();
  // Every connection is closed on the board's side too, and what they held is let go.
  EXPECT_TRUE(waitForDescriptorsAtMost(pid, idleDescriptors + 2, kWaitBound))
      << openDescriptors(pid) << " descriptors open, " << idleDescriptors << " when idle";
  EXPECT_TRUE(waitForResidentAtMost(pid, idleResident + kLeftBehindBoundKiB, kWaitBound))
      << statusKiB(pid, "VmRSS") - idleResident << " KiB more resident than when idle";
  expectOthersServed();
  EXPECT_TRUE(board_->process().isRunning());
}

INSTANTIATE_TEST_SUITE_P(EachKind, FaultHeldMemoryTest, ::testing::ValuesIn(crowds()),
                         [](const ::testing::TestParamInfo<Crowd>& info) {
                           std::string name = std::to_string(info.param.clients);
                           for (const char c : std::string(info.param.kind.name)) {
                             if (c != ' ') name.push_back(c);
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvane::board::testing
