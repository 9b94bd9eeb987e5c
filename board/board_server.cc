// The board's HTTP server: the listening socket and its connections, on one io_context.
#include "board_server.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "board_routes.h"
#include "json_error.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;  // a wallet form is a name and a password
// Covers the whole reading of a request, head and body, and the wait for it on a kept-alive
// connection.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);

// The head of an event stream's answer; its body runs until either side closes.
std::string eventStreamHead() {
  // Written by hand because a stream does not pass through Session::send(); a header added to
  // every answer there must be added here too. There is no Content-Length, so "Connection: close"
  // marks the end of the body by the end of the connection.
  return std::string("HTTP/1.1 200 OK\r\n"
                     "Content-Type: text/event-stream\r\n"
                     "Cache-Control: no-store\r\n"
                     "X-Content-Type-Options: nosniff\r\n"
                     "Content-Security-Policy: ") +
         kApiSecurityPolicy +
         "\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Accel-Buffering: no\r\n"
         "Connection: close\r\n\r\n";
}

// Keeps a missing header (nullopt) apart from one sent empty, and copies the value, since the
// request it is found in does not outlive onRead().
std::optional<std::string> headerIfSent(const http::request<http::string_body>& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

// One connection: reads a request, answers it (after the market, for the
// relays), and only then reads the next; or hands itself to the event
// streams for good.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, BoardServices& services, EventHub& events)
      : stream_(std::move(socket)), services_(services), events_(events) {}

  // Apart from the constructor because read() calls shared_from_this(), which works only once a
  // shared_ptr owns the session.
  void start() { read(); }

 private:
  void read() {
    // A parser reads one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(error_code ec) {
    // These two limits and end_of_stream belong to the same error category as bad_method, so they
    // must be tested before the category is; otherwise they would all be answered with 400.
    if (ec == http::error::body_limit) return sendError(413, "The request body is too large");
    if (ec == http::error::header_limit) return sendError(431, "The request header is too large");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted) {
      return close();
    }
    // The parser's other errors end here, among them a client that closes its side in the middle
    // of a request.
    if (ec.category() == make_error_code(http::error::bad_method).category()) {
      return sendError(400, "The request is not valid HTTP");
    }
    if (ec) return close();
    http::request<http::string_body> received = parser_->release();
    // Noted in members because the request is gone when the answer arrives, perhaps after the
    // market's.
    keepAlive_ = received.keep_alive();
    version_ = received.version();
    headRequest_ = received.method() == http::verb::head;
    BoardRequest request{received.method(),
                         std::string(received.target()),
                         std::string(received[http::field::content_type]),
                         std::move(received.body()),
                         std::string(received[http::field::host]),
                         headerIfSent(received, http::field::origin),
                         headerIfSent(received, http::field::sec_fetch_site)};
    // Ends the deadline set in read(), so the market's time is not charged to the client; send()
    // sets a new one for the write.
    stream_.expires_never();
    // No read is started until this answer is written, so one request at a time uses response_,
    // the bodies and the flags.
    answerBoardRequest(request, services_, [self = shared_from_this()](BoardAnswer answer) {
      if (answer.eventStream) return self->openEventStream();
      self->send(std::move(answer));
    });
  }

  // The socket goes to the event streams; this session ends here.
  void openEventStream() {
    services_.poller.marketEvent([self = shared_from_this()](SharedBytes first) { self->openEventStream(first); });
  }

  void openEventStream(const SharedBytes& first) {
    // When open() accepts, it takes the socket and the session starts nothing more. When it
    // refuses, the 503 below is written to the same socket, so open() must leave it in place then.
    if (events_.open(stream_.socket(), eventStreamHead(), first)) return;
    keepAlive_ = false;
    BoardAnswer busy{503, {{"Content-Type", "application/json"}, {"Retry-After", "1"}},
                     jsonError("The board is busy sending to other pages; try again in a moment"), nullptr, false};
    send(std::move(busy));
  }

  // Answers a request that could not be read, then closes.
  void sendError(unsigned status, std::string_view message) {
    // onRead() fails before it sets these flags, so they may still be those of the request before:
    // after a HEAD, the error would go out without its body. The connection has to close because
    // the start of a next request cannot be told in the bytes that follow.
    keepAlive_ = false;
    headRequest_ = false;
    send({status, {{"Content-Type", "application/json"}}, jsonError(message), nullptr, false});
  }

  void send(BoardAnswer answer) {
    response_.emplace(static_cast<http::status>(answer.status), version_);
    for (const auto& [name, value] : answer.headers) response_->set(name, value);
    // set() replaces, so these three win over a header of the same name in the answer; the
    // security policy below yields to the answer's own.
    response_->set(http::field::cache_control, "no-store");
    response_->set("X-Content-Type-Options", "nosniff");
    response_->set("Referrer-Policy", "no-referrer");
    if (response_->find("Content-Security-Policy") == response_->end()) {
      response_->set("Content-Security-Policy", kApiSecurityPolicy);
    }
    ownedBody_ = std::move(answer.body);
    sharedBody_ = std::move(answer.sharedBody);
    const std::string& body = sharedBody_ ? *sharedBody_ : ownedBody_;
    // The response holds a pointer and a size, no copy, so ownedBody_ and sharedBody_ must stay
    // unchanged until onWrite().
    response_->body() = {body.data(), body.size()};
    response_->keep_alive(keepAlive_);
    // Needs the body set: it derives Content-Length from it. A HEAD answer thus states the length
    // a GET would get, though no body follows.
    response_->prepare_payload();
    serializer_.emplace(*response_);
    if (headRequest_) serializer_->split(true);
    // Set once for the whole answer, not renewed as parts of it are taken.
    stream_.expires_after(kWriteTimeout);
    if (headRequest_) {
      http::async_write_header(stream_, *serializer_,
                               [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
    } else {
      http::async_write(stream_, *serializer_,
                        [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
    }
  }

  void onWrite(error_code ec) {
    // Released from the user to the used: the serializer refers to the response, and the response
    // to the body's bytes. Dropping sharedBody_ here keeps an idle connection from holding on to
    // an old listing.
    serializer_.reset();
    response_.reset();
    ownedBody_.clear();
    sharedBody_.reset();
    if (ec) return close();
    if (!keepAlive_) return closeAfterDraining();
    read();
  }

  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client reads it: read on until the client
  // closes its side, for a bounded time.
  void closeAfterDraining() {
    error_code ignored;
    // Ends the sending side only: the client sees the end of the answer while its own bytes can
    // still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // drain() does not renew this, so a client that keeps sending is cut off after 5 seconds in
    // all.
    stream_.expires_after(kDrainTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
      // The client's close and the deadline both arrive here as an error and end the loop; the
      // bytes read until then are dropped.
      if (ec) return self->close();
      self->drain();
    });
  }

  void close() {
    // Ignored because the client may be gone already, and the socket is closed either way.
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  BoardServices& services_;
  EventHub& events_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The body is a span over ownedBody_ or sharedBody_, whichever is being sent.
  std::optional<http::response<http::span_body<const char>>> response_;
  std::optional<http::response_serializer<http::span_body<const char>>> serializer_;
  std::string ownedBody_;
  SharedBytes sharedBody_;  // a listing shared with other clients and the poll
  std::array<char, 4096> drain_;
  bool keepAlive_ = false;
  bool headRequest_ = false;
  // 11 is HTTP/1.1, used when the very first request cannot be read and so gives no version.
  unsigned version_ = 11;
};

}  // namespace

// poller_ is given events_, and services_ refers to poller_, so the class must declare them in
// that order. services_ lists its first four fields; maxRelays and relaysInFlight keep their
// defaults of 16 and 0.
BoardServer::BoardServer(asio::io_context& context, MarketClient& market, BoardSettings settings)
    : context_(context), events_(context.get_executor(), settings.streams),
      poller_(context.get_executor(), market, events_, settings.poll),
      services_{poller_, market, std::move(settings.hostNames), settings.walletAnswerBytes}, acceptor_(context),
      backOff_(context) {}

bool BoardServer::listen(const std::string& address, std::uint16_t port, std::string& error) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  const tcp::endpoint endpoint(ip, port);
  // Each step runs only if those before it succeeded, so ec still holds the first failure when the
  // message is made.
  if (!ec) acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  // Lets "::" take IPv4 clients as well. Like reuse_address, it has to be set before bind().
  if (!ec && ip.is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + ec.message();
    return false;
  }
  accept();
  // Started only once the port is held, so a failed listen() leaves no poll running.
  poller_.start();
  return true;
}

// After listening on port 0 this gives the port the system chose; without a bound socket it gives
// an empty endpoint with port 0.
tcp::endpoint BoardServer::endpoint() const {
  error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

void BoardServer::accept() {
  acceptor_.async_accept(context_, [this](error_code ec, tcp::socket socket) {
    // The acceptor was closed or cancelled, perhaps by the server's destruction, so this returns
    // without touching a member.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, or a connection gone before it was taken: wait, then accept again.
      backOff_.expires_after(kAcceptBackOff);
      backOff_.async_wait([this](error_code) { accept(); });
      return;
    }
    error_code ignored;
    // Sends small writes such as a short event at once instead of holding them to be joined with
    // later ones. A failure costs only speed, so it is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    // The server keeps no pointer to the session; from start() on, its own handlers own it.
    std::make_shared<Session>(std::move(socket), services_, events_)->start();
    accept();
  });
}

}  // namespace corvane::board
