// A scripted market for the board's tests: listens on loopback, reads each
// request head, then answers it with given bytes, or with some and then silence.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include "market_url.h"

namespace corvane::board::testing {

class FakeMarket {
 public:
  // How a connection ends once the answer is written.
  enum class Then { kClose, kStayOpen };

  // Answers every request with answer, then closes or holds the connection.
  FakeMarket(boost::asio::io_context& context, std::string answer, Then then = Then::kClose);

  // From now on answers every request with answer; an empty one ends the
  // connection unanswered (a market that cannot be reached). Safe from any thread.
  void setAnswer(std::string answer) { setAnswers({std::move(answer)}); }

  // From now on answers the requests with answers in turn, over and over: a
  // market that trades all the time.
  void setAnswers(std::vector<std::string> answers);

  // From now on answers the requests whose target starts with prefix with
  // answer, whatever the other answers say. Safe from any thread.
  void answerTargetsStartingWith(std::string prefix, std::string answer);

  // How many request heads it received so far. Safe from any thread.
  std::size_t requestCount();

  // How many of them start with prefix ("GET /view_wallet"). Safe from any thread.
  std::size_t requestsStartingWith(std::string_view prefix);

  // How many answers it has written in full so far. Safe from any thread.
  std::size_t answersSent();

  // The market's address as the board takes it: http://127.0.0.1:<port>.
  MarketAddress address() const;

  // The request heads received so far, in order; read it once the market's thread has stopped.
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& context) : socket(context) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::streambuf head;
  };

  void accept();
  void serve(const std::shared_ptr<Connection>& connection);

  // The answer to the request of this head, shared so that a listing of
  // many megabytes is not copied for each request.
  std::shared_ptr<const std::string> answerNow(std::string_view head);

  boost::asio::io_context& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex answerMutex_;
  std::vector<std::shared_ptr<const std::string>> answers_;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> answersByTarget_;
  std::size_t next_ = 0;
  std::size_t requestCount_ = 0;
  std::size_t answersSent_ = 0;
  const Then then_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<Connection>> held_;
};

// A status-200 JSON answer with body.
std::string marketAnswer(std::string_view body);

// A listing body of coins keyed "C0", "C1", ... with Value price + i and Amount stock.
std::string listingBody(int coins, long long price, long long stock);

// The coins of the largest listing the tests serve, some 65 MB.
inline constexpr int kLargeListingCoins = 1100000;

// A listing of many coins in few bytes (59 a coin: 1.1 million fit the relay's
// 64 MiB), in ascending order of their keys, four base-36 digits ("0000",
// "0001", ... "000Z", "0010", ...): each coin's Abrv is its key, its Value
// 10 + i % 90 and its Amount amount (one digit).
std::string compactListingBody(int coins, int amount);

// A loopback port that refuses connections: a socket bound to it that never
// listens, so no other program can take the port while it lives.
class RefusingPort {
 public:
  explicit RefusingPort(boost::asio::io_context& context);
  MarketAddress address() const;

 private:
  boost::asio::ip::tcp::socket socket_;
};

// Runs context until done() is true or the bound passes (a safety net: no
// case waits for it).
template <typename Done>
void runUntil(boost::asio::io_context& context, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(std::chrono::milliseconds(100));
}

}  // namespace corvane::board::testing
