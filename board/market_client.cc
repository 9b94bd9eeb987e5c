// The relay to the market: one bounded HTTP/1.1 request per call, answered
// as the market's bytes or as a JSON error.
#include "market_client.h"

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "json_error.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Fetches one target from the market over a connection of its own and reports the outcome to a
// callback. fetch() creates an Exchange, which resolves, connects, writes and reads in turn, each
// handler starting the next step. Success, failure and the deadline all meet in finish(), which
// calls the callback once. A full 200 answer is passed on with its body; other outcomes become a
// JSON error with status 502, or 504 for the deadline.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// One exchange with the market. Owns its sockets and buffers; keeps itself
// alive through the handlers it has pending; finishes exactly once.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::any_io_executor executor, const MarketAddress& market, const RelayLimits& limits,
           MarketClient::Completion done)
      : market_(market), limits_(limits), done_(std::move(done)), resolver_(executor), socket_(executor),
        deadline_(executor) {}

  void start(std::string target) {
    request_.method(http::verb::get);
    request_.target(target);
    request_.version(11);
    request_.set(http::field::host, market_.hostHeader);
    request_.set(http::field::user_agent, "corvane_board");
    // The connection serves this one request, so the market is asked to close it afterwards.
    request_.keep_alive(false);
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(limits_.maxAnswerBytes);

    // Started before the name lookup and never renewed, so the limit holds for all steps together,
    // not for each one.
    deadline_.expires_after(limits_.timeout);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->onDeadline();
    });
    resolver_.async_resolve(market_.host, std::to_string(market_.port),
                            [self = shared_from_this()](error_code ec, tcp::resolver::results_type endpoints) {
                              self->onResolve(ec, std::move(endpoints));
                            });
  }

 private:
  void onDeadline() {
    finish({504, "application/json", jsonError(describe("did not answer within " + timeoutText()))});
  }

  void onResolve(error_code ec, tcp::resolver::results_type endpoints) {
    // The deadline may have ended the exchange already. Cancelled steps still run their handlers,
    // and one that had completed just before may even report success, so every step checks this
    // first.
    if (finished_) return;
    if (ec) return failWith("cannot be found: " + ec.message());
    asio::async_connect(socket_, endpoints, [self = shared_from_this()](error_code connectError, const tcp::endpoint&) {
      self->onConnect(connectError);
    });
  }

  void onConnect(error_code ec) {
    if (finished_) return;
    if (ec) return failWith("cannot be reached: " + ec.message());
    http::async_write(socket_, request_, [self = shared_from_this()](error_code writeError, std::size_t) {
      self->onWrite(writeError);
    });
  }

  void onWrite(error_code ec) {
    if (finished_) return;
    if (ec) return failWith("closed the connection: " + ec.message());
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code readError, std::size_t) {
      self->onRead(readError);
    });
  }

  void onRead(error_code ec) {
    if (finished_) return;
    if (ec == http::error::body_limit) {
      return failWith("sent an answer larger than " + std::to_string(limits_.maxAnswerBytes) + " bytes");
    }
    // The first means the market closed before sending anything, the second that it closed in the
    // middle of its answer.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return failWith("closed the connection before answering in full");
    }
    if (ec) return failWith("sent no valid HTTP answer: " + ec.message());
    http::response<http::string_body> answer = parser_->release();
    // Redirects and other 2xx codes count as failures too; the page gets a 502 naming the code,
    // not the market's body.
    if (answer.result_int() != 200) return failWith("answered HTTP " + std::to_string(answer.result_int()));
    std::string contentType(answer[http::field::content_type]);
    if (contentType.empty()) contentType = "application/json";
    finish({200, std::move(contentType), std::move(answer.body())});
  }

  void failWith(const std::string& what) { finish({502, "application/json", jsonError(describe(what))}); }

  std::string describe(const std::string& what) const { return "The market at " + market_.url + " " + what; }

  std::string timeoutText() const {
    const auto ms = limits_.timeout.count();
    // Whole seconds read as seconds: 10000 gives "10 s", while 1500 stays "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  // Hands over the outcome and stops whatever is still pending.
  void finish(RelayAnswer answer) {
    // A deadline that expired just as the answer came in can still get here second; it must not
    // call the moved-out callback.
    if (finished_) return;
    finished_ = true;
    error_code ignored;
    deadline_.cancel();
    resolver_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Moved to a local so that whatever the callback holds is released when this call ends, not
    // when the last cancelled handler lets go of the exchange.
    MarketClient::Completion done = std::move(done_);
    done(std::move(answer));
  }

  const MarketAddress market_;
  const RelayLimits limits_;
  MarketClient::Completion done_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  http::request<http::empty_body> request_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  bool finished_ = false;
};

}  // namespace

MarketClient::MarketClient(asio::any_io_executor executor, MarketAddress market, RelayLimits limits)
    : executor_(std::move(executor)), market_(std::move(market)), limits_(limits) {}

void MarketClient::fetch(std::string target, Completion done, std::optional<std::size_t> maxAnswerBytes) {
  RelayLimits limits = limits_;
  // A limit given for this call replaces the client's own, whether smaller or larger; the timeout
  // stays the same.
  if (maxAnswerBytes) limits.maxAnswerBytes = *maxAnswerBytes;
  // Nothing here keeps the exchange: the handlers set up by start() own it. The callback runs from
  // one of them, not from inside fetch().
  std::make_shared<Exchange>(executor_, market_, limits, std::move(done))->start(std::move(target));
}

}  // namespace corvane::board
