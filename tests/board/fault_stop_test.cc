// The real board stopped by SIGTERM or SIGINT whatever it is doing: while it
// fetches or takes in a listing of 1.1 million coins, while a page's stream
// is open, while the market is away or silent. It ends within a second,
// with status 0.
#include <csignal>
#include <ostream>
#include <cstdio>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "board_process.h"
#include "fake_market.h"
#include "support/sanitizer_factor.h"
#include "support/temp_dir.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::FakeMarket;
using corvane::testing::kSanitizerTimeFactor;
using testing::marketAnswer;

// What the plain build keeps to; a sanitizer build frees its large heap at the end more slowly.
constexpr milliseconds kStopBound(1000 * kSanitizerTimeFactor);
constexpr milliseconds kWaitBound(60000 * kSanitizerTimeFactor);

// The market's answer of 1.1 million coins (some 65 MB), made once.
const std::string& largeAnswer() {
  static const std::string answer = marketAnswer(testing::compactListingBody(testing::kLargeListingCoins, 1));
  return answer;
}

// What the market does while the board runs.
enum class MarketKind {
  kLarge,         // answers the large listing at every poll
  kHalfAnswered,  // sends the large answer's first half, then nothing
  kSilent,        // takes each request and never answers
  kAway,          // refuses connections
};

struct Case {
  const char* what;
  MarketKind market;
  milliseconds afterAnswer;  // from the end of the market's first answer, or from the start
  int signal = SIGTERM;
  bool streamOpen = false;   // a page's stream that reads nothing
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// A scripted market on a thread of its own, for a board in another process.
class StopTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    if (c.market == MarketKind::kAway) {
      refusing_.emplace(context_);
      address_ = refusing_->address();
    } else {
      std::string answer = c.market == MarketKind::kLarge ? largeAnswer()
                           : c.market == MarketKind::kHalfAnswered ? largeAnswer().substr(0, largeAnswer().size() / 2)
                                                                   : std::string();
      const auto then = c.market == MarketKind::kLarge ? FakeMarket::Then::kClose : FakeMarket::Then::kStayOpen;
      market_.emplace(context_, std::move(answer), then);
      address_ = market_->address();
    }
    thread_ = std::thread([this] { context_.run(); });
  }

  void TearDown() override {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the market has done what it does for the first poll.
  void awaitFirstAnswer(MarketKind kind) {
    const auto deadline = Clock::now() + kWaitBound;
    const auto done = [&] {
      if (kind == MarketKind::kAway) return true;
      return kind == MarketKind::kSilent ? market_->requestCount() > 0 : market_->answersSent() > 0;
    };
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(done()) << "the board never polled";
  }

  asio::io_context context_;
  std::optional<FakeMarket> market_;
  std::optional<testing::RefusingPort> refusing_;
  MarketAddress address_;
  std::thread thread_;
};

TEST_P(StopTest, EndsWithinASecondWithStatusZero) {
  const Case& c = GetParam();
  corvane::testing::TempDir directory;
  testing::BoardProcess board(directory.path(), address_);
  ASSERT_TRUE(board.start(kWaitBound)) << board.error();
  const int port = board.port();

  asio::io_context client;
  tcp::socket stream(client);
  if (c.streamOpen) {
    stream.open(tcp::v4());
    stream.set_option(asio::socket_base::receive_buffer_size(4096));
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)));
    asio::write(stream, asio::buffer(std::string("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  }
  awaitFirstAnswer(c.market);
  std::this_thread::sleep_for(c.afterAnswer);

  const auto signalled = Clock::now();
  ASSERT_TRUE(board.process().sendSignal(c.signal));
  const std::optional<int> status = board.process().waitForExit(kWaitBound);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
  ASSERT_TRUE(status) << "the board did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, kStopBound) << "the board took " << took.count() << " ms to end";
  std::printf("ended %lld ms after the signal\n", static_cast<long long>(took.count()));
}

// The large listing's work runs for seconds: the signal comes in each of its phases.
INSTANTIATE_TEST_SUITE_P(
    Board, StopTest,
    ::testing::Values(Case{"WhileTheListingArrives", MarketKind::kHalfAnswered, milliseconds(200)},
                      Case{"JustAfterTheListing", MarketKind::kLarge, milliseconds(20)},
                      Case{"WhileReadingTheListing", MarketKind::kLarge, milliseconds(300)},
                      Case{"WhileTakingInTheListing", MarketKind::kLarge, milliseconds(900)},
                      Case{"WhileRecordingTheHistory", MarketKind::kLarge, milliseconds(2000)},
                      Case{"LaterOnByInterrupt", MarketKind::kLarge, milliseconds(4000), SIGINT},
                      Case{"WhileAPageStreams", MarketKind::kLarge, milliseconds(1500), SIGTERM, true},
                      Case{"WhileTheMarketIsSilent", MarketKind::kSilent, milliseconds(1000)},
                      Case{"WhileTheMarketIsAway", MarketKind::kAway, milliseconds(1500)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace corvane::board
