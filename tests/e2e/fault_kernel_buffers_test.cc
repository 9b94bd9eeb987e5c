// What clients that pipeline listings and never read leave in the kernel:
// each connection's send queue is bounded, so that a thousand of them raise
// the kernel's TCP memory by a bounded amount and others are served meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/market_fixture.h"
#include "support/process_status.h"
#include "support/sanitizer_factor.h"

namespace corvane::testing {
namespace {

using std::chrono::milliseconds;

constexpr int kConnections = 1000;
// Listings each connection asks for at once: far more than any send queue takes.
constexpr int kPipelined = 8;
// Coins whose long first lines make the listing some 2 MiB, past the 4 MiB a
// queue may grow to unbounded only over a few answers.
constexpr int kLongCoins = 8;
constexpr std::size_t kLongAbrv = 256 * 1024;
// The rise of the kernel's TCP memory allowed for all of them.
constexpr long long kRiseBoundMiB = 256;
// The kernel's figure is shared with every program of the machine: a
// baseline that moves by more than this is not one to measure against.
constexpr long long kSteadyMiB = 64;
constexpr milliseconds kWaitBound{60000 * kSanitizerTimeFactor};
constexpr milliseconds kSample{100};

// The TCP memory of the whole machine in MiB, from /proc/net/sockstat
// ("TCP: ... mem N", N in pages); -1 when it can't be read.
long long kernelTcpMiB() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string line;
  while (std::getline(sockstat, line)) {
    if (line.rfind("TCP:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string word;
    while (fields >> word) {
      long long pages = 0;
      if (word == "mem" && fields >> pages) return pages * 4096 / (1 << 20);
    }
  }
  return -1;
}

// The least and the most of the kernel's TCP memory over count samples.
std::pair<long long, long long> sampleKernelTcp(int count) {
  long long least = kernelTcpMiB();
  long long most = least;
  for (int i = 1; i < count; ++i) {
    std::this_thread::sleep_for(kSample);
    const long long now = kernelTcpMiB();
    least = std::min(least, now);
    most = std::max(most, now);
  }
  return {least, most};
}

class FaultKernelBuffersTest : public MarketTest {
 protected:
  void SetUp() override {
    const std::size_t needed = 2 * kConnections + 256;
    if (!raiseOpenFileLimit(needed)) GTEST_SKIP() << "the open-files limit is under " << needed;
    if (kernelTcpMiB() < 0) GTEST_SKIP() << "no TCP memory figure in /proc/net/sockstat";
    for (int i = 0; i < kLongCoins; ++i) {
      const std::string name = "LNG" + std::to_string(100 + i);
      ASSERT_TRUE(market_.writeFile(name, std::string(kLongAbrv, 'a') + "\n1\n2\n0123456789abcdef\n3\nlong"));
    }
    MarketTest::SetUp();
  }
};

TEST_F(FaultKernelBuffersTest, AThousandClientsThatNeverReadHoldABoundedShareOfTheKernelsMemory) {
  const std::string listing = answer("/list_coins");
  ASSERT_GT(listing.size(), kLongCoins * kLongAbrv);
  const auto [baseLeast, baseMost] = sampleKernelTcp(10);
  if (baseMost - baseLeast > kSteadyMiB) {
    GTEST_SKIP() << "the machine's TCP memory moved from " << baseLeast << " to " << baseMost
                 << " MiB within a second: other programs' sockets, no baseline";
  }
  std::string pipeline;
  for (int i = 0; i < kPipelined; ++i) pipeline += "GET /list_coins HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<HttpConnection> clients(kConnections);
  ASSERT_TRUE(openStalledClients(clients, port(), pipeline, 50, kWaitBound));
  // The service writes into every queue until it is full: the peak over a few seconds.
  const long long peak = sampleKernelTcp(30).second;
  const HttpResponse other = call("/list_coins");
  EXPECT_EQ(other.status, 200) << other.error;
  EXPECT_EQ(other.body, listing);
  clients.clear();
  const auto [afterLeast, afterMost] = sampleKernelTcp(30);
  std::printf("[figure] %d clients pipelining listings, never reading: kernel TCP memory %lld MiB idle, %lld at "
              "the peak, %lld to %lld once they left\n",
              kConnections, baseMost, peak, afterLeast, afterMost);
  if (afterLeast > baseMost + kSteadyMiB) {
    GTEST_SKIP() << "the machine's TCP memory stayed at " << afterLeast << " MiB after the clients left, "
                 << baseMost << " before: other programs' sockets moved it";
  }
  EXPECT_LE(peak - baseMost, kRiseBoundMiB);
}

}  // namespace
}  // namespace corvane::testing
