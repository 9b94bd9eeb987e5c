// Clients that hold every descriptor the board may have, event streams that
// never read and requests never finished, do not lock a new client out: it
// is served within a second, the connection that waited longest on its
// client giving way.
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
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
using corvane::testing::kSanitizerTimeFactor;
using corvane::testing::HttpConnection;
using corvane::testing::openDescriptors;
using corvane::testing::TempDir;
using std::chrono::milliseconds;

constexpr unsigned kBoardDescriptors = 512;
constexpr int kHolders = 900;  // far more than the board may keep open
constexpr milliseconds kServedWithin{1000 * kSanitizerTimeFactor};

TEST(FaultLockoutTest, ANewClientIsServedWhileOthersHoldEveryDescriptor) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t needed = kHolders + 256;
  if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
    limit.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < needed) GTEST_SKIP() << "open-files limit " << limit.rlim_max << " is under " << needed;
  MarketThread market(marketAnswer(listingBody(20000, 100, 5)));  // a first event larger than a socket takes
  TempDir directory;
  BoardProcess board(directory.path(), market.market().address(), kBoardDescriptors);
  ASSERT_TRUE(board.start()) << board.error();
  ASSERT_EQ(get(board.port(), "/api/market").status, 200);

  // Streams that never read and heads never finished, in turn.
  std::vector<HttpConnection> holders(kHolders);
  for (int i = 0; i < kHolders; ++i) {
    HttpConnection& holder = holders[i];
    ASSERT_TRUE(holder.connect(board.port())) << "holder " << i << ": " << holder.error();
    const int smallBuffer = 4096;
    ::setsockopt(holder.fd(), SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    ASSERT_TRUE(holder.sendRaw(i % 2 ? "GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     : "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        << "holder " << i << ": " << holder.error();
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = get(board.port(), "/api/history?abrv=C1", kServedWithin);
    const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_LT(waited, kServedWithin);
  }
  EXPECT_LE(openDescriptors(board.pid()), kBoardDescriptors);
  EXPECT_TRUE(board.process().isRunning());
}

}  // namespace
}  // namespace corvane::board::testing
