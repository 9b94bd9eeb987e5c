// What a client can make the service hold: every unfinished head part is cut
// off near the head limit, unfinished heads of all connections share one
// budget, and idle keep-alive connections make room when descriptors run out.
#include <poll.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/market_fixture.h"
#include "support/process_status.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kFedPerPart = 300 * kMiB;
constexpr milliseconds kPieceBound{5000};
// Far below what keeping one 300 MiB part would take, with room for sanitizer overhead.
constexpr long long kMemoryGrowthBoundKiB = 96 * 1024;

struct UnfinishedPart {
  const char* name;
  std::string prefix;
  std::string piece;  // repeated without end
};

std::string chunkedPost() { return "POST /list_coins HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"; }

std::string repeated(const std::string& unit) {
  std::string piece;
  while (piece.size() < kMiB) piece += unit;
  return piece;
}

std::vector<UnfinishedPart> unfinishedParts() {
  const std::string field = "X-F: " + std::string(60000, 'v') + "\r\n";
  return {
      {"request line", "GET /list_coins?", std::string(kMiB, 'q')},
      {"header name", "GET /list_coins HTTP/1.1\r\nHost: x\r\n", std::string(kMiB, 'N')},
      {"header value", "GET /list_coins HTTP/1.1\r\nHost: x\r\nCookie: ", std::string(kMiB, 'c')},
      {"header fields", "GET /list_coins HTTP/1.1\r\nHost: x\r\n", repeated(field)},
      {"chunk-size line", chunkedPost(), std::string(kMiB, '0')},
      {"chunk extension", chunkedPost() + "1;e=", std::string(kMiB, 'e')},
      {"trailer field", chunkedPost() + "1\r\nx\r\n0\r\nX-T: ", std::string(kMiB, 't')},
      {"trailer fields", chunkedPost() + "0\r\n", repeated(field)},
  };
}

class FaultConnectionLimitsTest : public MarketTest {};

TEST_F(FaultConnectionLimitsTest, UnfinishedHeadPartsAreCutOffAndHoldLittleMemory) {
  ASSERT_EQ(get(port(), "/list_coins").status, 200);
  const long long baseline = statusKiB(server_->pid(), "VmHWM");
  ASSERT_GT(baseline, 0);
  for (const UnfinishedPart& part : unfinishedParts()) {
    SCOPED_TRACE(part.name);
    HttpConnection connection;
    ASSERT_TRUE(connection.connect(port())) << connection.error();
    std::size_t fed = 0;
    bool taken = connection.sendRaw(part.prefix, kPieceBound);
    while (taken && fed < kFedPerPart) {
      taken = connection.sendRaw(part.piece, kPieceBound);
      if (taken) fed += part.piece.size();
    }
    // The service stops taking bytes once the head limit is passed.
    EXPECT_LT(fed, kFedPerPart) << "all " << fed << " bytes were taken";
    EXPECT_EQ(connection.error().find("timed out"), std::string::npos) << connection.error();
    const auto answer = connection.readResponse(false, kPieceBound);
    if (answer) {
      // A request line that alone passes the limit is a target too long.
      EXPECT_EQ(answer->status, part.name == std::string("request line") ? 414 : 431) << answer->body;
    } else {
      EXPECT_TRUE(connection.peerClosed()) << connection.error();
    }
    const long long peak = statusKiB(server_->pid(), "VmHWM");
    std::printf("[figure] unfinished %s: %zu MiB taken of %zu offered, answer %d, peak resident %+lld KiB\n",
                part.name, fed / kMiB, kFedPerPart / kMiB, answer ? answer->status : 0, peak - baseline);
    EXPECT_LT(peak - baseline, kMemoryGrowthBoundKiB);
    ASSERT_EQ(get(port(), "/list_coins").status, 200) << "after " << part.name;
  }
}

// Connections whose answers can be read now: a refusal, or a close.
std::size_t countAnswered(std::vector<HttpConnection>& connections, std::vector<bool>& answered) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!answered[i]) {
      pollfd ready{connections[i].fd(), POLLIN, 0};
      if (::poll(&ready, 1, 0) == 1) {
        const auto answer = connections[i].readResponse(false, kPieceBound);
        EXPECT_TRUE(!answer || answer->status == 431) << "connection " << i << ": " << answer->status;
        answered[i] = true;
      }
    }
    count += answered[i] ? 1 : 0;
  }
  return count;
}

TEST_F(FaultConnectionLimitsTest, UnfinishedHeadsOfAllConnectionsShareOneBudget) {
  // 100 heads of 1000 KiB each, each under the head limit, twice what all may hold together.
  constexpr std::size_t kClients = 100;
  // The 64 MiB budget over at least 1000 KiB each, with a little room for
  // how the buffers happen to grow.
  constexpr std::size_t kHeldAtMost = 66;
  const std::string unfinished = "GET /list_coins HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(1000 * 1024, 'c');
  std::vector<HttpConnection> clients(kClients);
  for (HttpConnection& client : clients) {
    ASSERT_TRUE(client.connect(port())) << client.error();
    ASSERT_TRUE(client.sendRaw(unfinished, kPieceBound)) << client.error();
  }
  std::vector<bool> answered(kClients, false);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::size_t refused = 0;
  while ((refused = countAnswered(clients, answered)) < kClients - kHeldAtMost && Clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
  std::printf("[figure] %zu unfinished heads of 1000 KiB: %zu refused, %zu held, resident %lld KiB\n", kClients,
              refused, kClients - refused, statusKiB(server_->pid(), "VmRSS"));
  EXPECT_GE(refused, kClients - kHeldAtMost);
  // Only as many as the budget needs: the rest still wait for the end of their heads.
  EXPECT_GE(kClients - refused, kClients / 4);
  EXPECT_EQ(get(port(), "/list_coins").status, 200);
}

// The service with its open-files limit lowered, as a client fleet would meet it.
class FaultIdleReclaimTest : public ::testing::Test {
 protected:
  static constexpr int kOpenFileLimit = 64;

  void SetUp() override {
    const std::string lowerLimit = "ulimit -n " + std::to_string(kOpenFileLimit) + "; exec \"$0\" \"$@\"";
    server_ = std::make_unique<ServerProcess>(
        market_.path(), std::vector<std::string>{"-c", lowerLimit, serviceBinary(), "0"}, "/bin/sh");
    ASSERT_TRUE(server_->start()) << server_->error();
  }

  TempDir market_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(FaultIdleReclaimTest, IdleKeepAliveConnectionsMakeRoomForNewClients) {
  // Twice as many keep-alive clients as the service has descriptors.
  constexpr int kClients = 2 * kOpenFileLimit;
  std::vector<HttpConnection> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    HttpConnection& client = clients[static_cast<std::size_t>(i)];
    ASSERT_TRUE(client.connect(server_->port())) << client.error();
    ASSERT_TRUE(client.sendRaw(formatRequest("GET", "/list_coins", {{"Host", "x"}}))) << client.error();
    const auto answer = client.readResponse(false, kPieceBound);
    ASSERT_TRUE(answer) << "client " << i << " was never served: " << client.error();
    EXPECT_EQ(answer->status, 200);
  }
  // The oldest idle ones were closed to make that room, one for each new
  // client: the newest are still open, about as many as the descriptors allow.
  EXPECT_TRUE(clients.front().waitClosed(kPieceBound)) << clients.front().error();
  int stillOpen = 0;
  for (HttpConnection& client : clients) {
    pollfd closed{client.fd(), POLLIN, 0};
    if (::poll(&closed, 1, 0) == 0) ++stillOpen;
  }
  pollfd newest{clients.back().fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&newest, 1, 0), 0) << "the newest connection was closed";
  std::printf("[figure] %d keep-alive clients under an open-files limit of %d: %d still open\n", kClients,
              kOpenFileLimit, stillOpen);
  EXPECT_GE(stillOpen, kOpenFileLimit / 2);
  EXPECT_TRUE(server_->isRunning());
}

}  // namespace
}  // namespace corvane::testing
