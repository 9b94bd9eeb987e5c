// The board before a market of 1.1 million coins (a listing of some 65 MB)
// that changes every coin at every poll: while the board takes each listing
// in, a new client's page and a coin's history are answered at once.
#include <algorithm>
#include <thread>

#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "board_server.h"
#include "fake_market.h"
#include "support/sanitizer_factor.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testing::FakeMarket;
using testing::compactListingBody;
using corvane::testing::kSanitizerTimeFactor;
using testing::marketAnswer;

// A generous liveness bound: a board that stalls while it reads a listing
// keeps its clients waiting for seconds.
constexpr auto kAnswerBound = std::chrono::milliseconds(1000 * kSanitizerTimeFactor);
constexpr auto kWaitBound = std::chrono::seconds(100 * kSanitizerTimeFactor);

struct TimedAnswer {
  http::response<http::string_body> answer;
  Clock::duration took;
};

// A market and a board on a thread each; the test's thread is the client.
class LargeMarketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string first = compactListingBody(testing::kLargeListingCoins, 1);
    ASSERT_LT(first.size(), 64u << 20) << "the listing must pass the relay's bound";
    market_.emplace(marketContext_, marketAnswer(first));
    market_->setAnswers({marketAnswer(first), marketAnswer(compactListingBody(testing::kLargeListingCoins, 2))});
    marketThread_ = std::thread([this] { marketContext_.run(); });

    BoardSettings settings;
    // The history's total budget is never reached here: what its upkeep costs is not this test's.
    settings.poll.history.pointsInAll = 8 * testing::kLargeListingCoins;
    client_.emplace(boardContext_.get_executor(), market_->address());
    server_.emplace(boardContext_, *client_, settings);
    std::string error;
    ASSERT_TRUE(server_->listen("127.0.0.1", 0, error)) << error;
    port_ = server_->endpoint().port();
    boardThread_ = std::thread([this] { boardContext_.run(); });
  }

  void TearDown() override {
    boardContext_.stop();
    if (boardThread_.joinable()) boardThread_.join();
    marketContext_.stop();
    if (marketThread_.joinable()) marketThread_.join();
  }

  TimedAnswer timedGet(const std::string& target) {
    const auto start = Clock::now();
    beast::tcp_stream stream(clientContext_);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    const timeval bound{60, 0};
    setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    http::request<http::string_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1u << 20);
    http::read(stream, buffer, parser);
    return {parser.release(), Clock::now() - start};
  }

  // The number of points the board answers for key.
  std::size_t historyPoints(const std::string& key, Clock::duration& took) {
    const TimedAnswer history = timedGet("/api/history?abrv=" + key);
    took = history.took;
    EXPECT_EQ(history.answer.result_int(), 200);
    return json::parse(history.answer.body()).at("points").as_array().size();
  }

  asio::io_context marketContext_;
  asio::io_context boardContext_;
  asio::io_context clientContext_;
  std::optional<FakeMarket> market_;
  std::optional<MarketClient> client_;
  std::optional<BoardServer> server_;
  std::thread marketThread_;
  std::thread boardThread_;
  std::uint16_t port_ = 0;
};

TEST_F(LargeMarketTest, NewClientsAreAnsweredWhileTheBoardTakesInTheListing) {
  const auto deadline = Clock::now() + kWaitBound;
  while (market_->answersSent() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(market_->answersSent(), 0u) << "the board never fetched the listing";

  // Until the board has taken in two listings (each coin seen, then
  // changed): every answer comes within the bound.
  Clock::duration slowestPage{}, slowestHistory{};
  std::size_t points = 0;
  int asked = 0;
  while (points < 2 && Clock::now() < deadline) {
    const TimedAnswer page = timedGet("/");
    EXPECT_EQ(page.answer.result_int(), 200);
    slowestPage = std::max(slowestPage, page.took);
    Clock::duration took;
    points = historyPoints("0A00", took);
    slowestHistory = std::max(slowestHistory, took);
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(points, 2u) << "the board did not take in both listings in time";
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  EXPECT_LT(ms(slowestPage), ms(kAnswerBound)) << "the page waited";
  EXPECT_LT(ms(slowestHistory), ms(kAnswerBound)) << "a history waited";
  std::printf("%d rounds; slowest page %lld ms, slowest history %lld ms\n", asked, ms(slowestPage), ms(slowestHistory));
}

}  // namespace
}  // namespace corvane::board
