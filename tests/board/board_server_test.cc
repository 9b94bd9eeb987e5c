// The board's paths over HTTP: the embedded page, the two relays against a
// scripted market, and the answers for other paths, methods and bodies.
#include "board_server.h"

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "board_page.h"
#include "fake_market.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using testing::FakeMarket;

constexpr char kWalletAnswer[] =
    "{\"Name\":\"trader\",\"PasswordHash\":\"eeDXEiQlt54miYkJqbRpZauNeQI=\",\"Money\":998,\"Coins\":{\"CORV\":2}}\n";

std::string marketAnswer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// A board on a free loopback port, served by a thread of its own, before a market that answers body.
class BoardServerTest : public ::testing::Test {
 protected:
  void startBoard(std::string_view body) {
    market_.emplace(context_, marketAnswer(body));
    client_.emplace(context_.get_executor(), market_->address());
    server_.emplace(context_, *client_);
    std::string error;
    ASSERT_TRUE(server_->listen("127.0.0.1", 0, error)) << error;
    port_ = server_->endpoint().port();
    thread_ = std::thread([this] { context_.run(); });
  }

  void TearDown() override { stopBoard(); }

  void stopBoard() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // What the market received; stops the board first, so that no thread writes it meanwhile.
  const std::vector<std::string>& marketRequests() {
    stopBoard();
    return market_->requests();
  }

  http::response<http::string_body> exchange(http::request<http::string_body> request, beast::tcp_stream* kept = nullptr) {
    beast::tcp_stream fresh(clientContext_);
    beast::tcp_stream& stream = kept ? *kept : fresh;
    stream.expires_after(std::chrono::seconds(20));
    if (!kept) stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(request.method() == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  http::response<http::string_body> get(std::string target, http::verb method = http::verb::get) {
    return exchange(http::request<http::string_body>(method, target, 11));
  }

  http::response<http::string_body> post(std::string target, std::string contentType, std::string body) {
    http::request<http::string_body> request(http::verb::post, target, 11);
    request.set(http::field::content_type, contentType);
    request.body() = std::move(body);
    return exchange(std::move(request));
  }

  asio::io_context context_;
  asio::io_context clientContext_;
  std::optional<FakeMarket> market_;
  std::optional<MarketClient> client_;
  std::optional<BoardServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_F(BoardServerTest, ServesTheEmbeddedPageWithItsPolicy) {
  startBoard("{}\n");
  for (const char* target : {"/", "/?projector=1"}) {
    SCOPED_TRACE(target);
    const auto answer = get(target);
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(answer.body(), std::string(kPageBytes, kPageSize));
    EXPECT_EQ(answer.body().rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(answer.body().find("@BOARD_"), std::string::npos) << "a marker was left in the page";
    const std::string policy(answer["Content-Security-Policy"]);
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find(kPageScriptSource), std::string::npos) << policy;
    EXPECT_NE(policy.find(kPageStyleSource), std::string::npos) << policy;
  }
  const auto head = get("/", http::verb::head);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], std::to_string(kPageSize));
  EXPECT_TRUE(head.body().empty());
}

TEST_F(BoardServerTest, RelaysTheListingAsItIs) {
  const std::string listing = "{\"ABC\":{\"Abrv\":\"\\u003c\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}}\n";
  startBoard(listing);
  const auto answer = get("/api/market");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), listing);
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  EXPECT_EQ(answer[http::field::cache_control], "no-store");
  EXPECT_EQ(marketRequests().at(0).rfind("GET /list_coins HTTP/1.1\r\n", 0), 0u);
}

TEST_F(BoardServerTest, WalletGoesToTheMarketFromTheBodyOnly) {
  startBoard(kWalletAnswer);
  const auto answer =
      post("/api/wallet", "application/x-www-form-urlencoded; charset=UTF-8", "username=trader&password=p%26w+x%3D");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "{\"Name\":\"trader\",\"Money\":998,\"Coins\":{\"CORV\":2}}\n");
  const auto& requests = marketRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /view_wallet?username=trader&password=p%26w%20x%3D HTTP/1.1\r\n", 0), 0u)
      << requests[0];
}

TEST_F(BoardServerTest, RefusesWhatItDoesNotServe) {
  startBoard("{}\n");
  struct Case {
    http::verb method;
    const char* target;
    const char* contentType;
    std::string body;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {http::verb::get, "/list_coins", "", "", 404, ""},
      {http::verb::get, "/index.html", "", "", 404, ""},
      {http::verb::get, "/api", "", "", 404, ""},
      {http::verb::get, "/api/market/", "", "", 404, ""},
      {http::verb::post, "/", "", "", 405, "GET, HEAD"},
      {http::verb::delete_, "/api/market", "", "", 405, "GET, HEAD"},
      {http::verb::get, "/api/wallet?username=trader&password=pw", "", "", 405, "POST"},
      {http::verb::post, "/api/wallet", "application/json", "{\"username\":\"trader\"}", 415, ""},
      {http::verb::post, "/api/wallet", "application/x-www-form-urlencoded", "username=%zz", 400, ""},
      {http::verb::post, "/api/wallet", "application/x-www-form-urlencoded", std::string(16 * 1024 + 1, 'a'), 413, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    http::request<http::string_body> request(c.method, c.target, 11);
    if (*c.contentType) request.set(http::field::content_type, c.contentType);
    request.body() = c.body;
    const auto answer = exchange(std::move(request));
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer[http::field::allow], c.allow);
    EXPECT_EQ(answer[http::field::content_type], "application/json");
    EXPECT_EQ(answer.body().rfind("{\"error\":\"", 0), 0u) << answer.body();
  }
  EXPECT_TRUE(marketRequests().empty()) << "a refused request reached the market";
}

TEST_F(BoardServerTest, KeepsTheConnectionAlive) {
  startBoard("{}\n");
  beast::tcp_stream stream(clientContext_);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  for (int i = 0; i < 3; ++i) {
    const auto answer = exchange(http::request<http::string_body>(http::verb::get, "/api/market", 11), &stream);
    EXPECT_EQ(answer.body(), "{}\n");
    EXPECT_TRUE(answer.keep_alive());
  }
}

}  // namespace
}  // namespace corvane::board
