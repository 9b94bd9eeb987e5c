// One client connection of the board: the read of each request by the
// service's reader, its answer, keep-alive or a closing drain, the deadlines
// that bound a client, and the hand-over of an event stream.
#include "board_connection.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/status.hpp>

#include "http/answer_head.h"
#include "http/connection_actions.h"
#include "http/connection_books.h"
#include "http/connection_state.h"
#include "http/http_date.h"
#include "http/request_reader.h"
#include "json_error.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using State = ConnectionState;
using Event = ConnectionEvent;

constexpr std::size_t kReadSize = 4 * 1024;

// The fields every answer of the board carries besides its own.
void addBoardFields(HeaderFields& fields) {
  fields.set("Cache-Control", "no-store");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("Referrer-Policy", "no-referrer");
  bool hasPolicy = false;
  for (const auto& field : fields) hasPolicy = hasPolicy || field.first == "Content-Security-Policy";
  if (!hasPolicy) fields.set("Content-Security-Policy", kApiSecurityPolicy);
}

BoardAnswer errorAnswer(unsigned status, std::string_view message) {
  return {status, {{"Content-Type", "application/json"}}, jsonError(message), nullptr, false};
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, BoardConnections& shared)
      : socket_(std::move(socket)), shared_(shared), clientBooks_(shared.books),
        books_(clientBooks_->heads, clientBooks_->held, clientBooks_->waiting),
        reader_(ReaderOptions{shared.limits.headBytes, shared.limits.bodyBytes, true, true}),
        buffer_(shared.limits.headBytes + kReadSize), deadline_(socket_.get_executor()) {
    ++clientBooks_->open;
  }

  ~Session() { --clientBooks_->open; }

  void start() {
    books_.setHolder(actions_ = makeActions());
    books_.enterIdle();
    guarded([&] { nextRequest(); });
  }

 private:
  // What the books may ask of this connection: each action runs on the
  // connection's executor, only if the connection is still in the wait the
  // books judged. It holds the connection weakly: a connection destroyed
  // meanwhile is asked nothing.
  std::shared_ptr<const ConnectionActions> makeActions() {
    const auto action = [weak = weak_from_this(), executor = socket_.get_executor()](void (Session::*run)()) {
      return [weak, executor, run](Wait wait) {
        asio::post(executor, [weak, run, wait] {
          auto self = weak.lock();
          if (self && wait == self->books_.wait()) self->guarded([&] { ((*self).*run)(); });
        });
      };
    };
    return std::make_shared<const ConnectionActions>(
        ConnectionActions{action(&Session::onHeadRefused), action(&Session::giveWay), action(&Session::giveWay)});
  }

  // The one place where the state changes, and the books with it: each
  // state is a wait of its own, on the books anew.
  bool advance(Event event) {
    const auto next = nextState(state_, event);
    if (!next) return false;
    const State previous = std::exchange(state_, *next);
    books_.beginWait();
    if (waitsOnClient(previous)) books_.leaveIdle();
    if (waitsOnClient(state_)) books_.enterIdle();
    if (onHeldBudget(previous) && !onHeldBudget(state_)) books_.stopWaiting();
    if (onHeldBudget(state_) && state_ != State::kWriting) books_.holdWhileWaiting(heldBytes(), {});
    if (!onHeadBudget(state_)) books_.holdHead(0);
    if (state_ == State::kClosed) closeSocket();
    return true;
  }

  template <class Step>
  void guarded(Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      onException();
    }
  }

  // Ends the connection after an exception: with a 500 when no answer is on its way.
  void onException() noexcept {
    try {
      if (advance(Event::kFailed) && state_ == State::kHandling && advance(Event::kAnswerWaits)) {
        facts_.keepAlive = false;
        return send(errorAnswer(500, "The board failed to answer"));
      }
    } catch (...) {
    }
    advance(Event::kEnded);
  }

  // The client's bytes were taken or sent: it waits anew from now.
  void progressed() {
    books_.progressed();
    books_.leaveIdle();
    books_.enterIdle();
  }

  // A request must come whole within the request time-out.
  void nextRequest() {
    armDeadline(shared_.limits.requestTimeout);
    if (buffer_.size() > 0) return parseBuffered();
    readMore();
  }

  void armDeadline(std::chrono::milliseconds timeout) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (!ec && self) self->guarded([&] { self->advance(Event::kEnded); });
    });
  }

  void readMore() {
    const std::size_t size = beast::read_size(buffer_, kReadSize);
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, std::size_t read) {
      self->guarded([&] { self->onRead(ec, read); });
    });
  }

  void onRead(const error_code& ec, std::size_t read) {
    if (state_ != State::kReading && state_ != State::kReadingBody) return;  // refused or closed meanwhile
    // The end of the stream, or an error: an unfinished request is dropped unanswered.
    if (ec) return void(advance(Event::kEnded));
    buffer_.commit(read);
    progressed();
    parseBuffered();
  }

  void parseBuffered() {
    std::size_t used = 0;
    const auto data = buffer_.data();
    const ReadStatus status = reader_.feed(std::string_view(static_cast<const char*>(data.data()), data.size()), used);
    buffer_.consume(used);
    switch (status) {
      case ReadStatus::kNeedMore:
        books_.holdHead(reader_.inHead() ? buffer_.capacity() + reader_.heldBytes() : 0);
        // The body is awaited only now: one that came with its head costs no booking.
        if (reader_.headerDone() && !advance(Event::kBodyAwaited)) books_.holdWhileWaiting(heldBytes(), {});
        return readMore();
      case ReadStatus::kHeaderDone:
        books_.holdHead(0);
        // The head's bytes are gone from the buffer: one grown for a large head shrinks while the body comes.
        if (buffer_.capacity() > 2 * kReadSize && buffer_.size() <= kReadSize) buffer_.shrink_to_fit();
        if (reader_.expectsContinue() && reader_.version() >= 11) return sendContinue();
        return parseBuffered();
      case ReadStatus::kComplete: return answer();
      case ReadStatus::kBodyTooLarge: return refuse(413, "The request body is too large");
      case ReadStatus::kBadRequest: return refuse(400, "The request is not valid HTTP");
      case ReadStatus::kTooLarge: return refuse(431, "The request header is too large");
      case ReadStatus::kTargetTooLong: return refuse(414, "The request target is too long");
    }
  }

  // The held budget needs what this connection holds, or a new client its descriptor.
  void giveWay() { advance(Event::kGiveWay); }

  // The head budget is over: the largest unfinished heads are refused at
  // once; the cancelled read finds the connection no longer reading.
  void onHeadRefused() {
    books_.headRefused();
    if (state_ != State::kReading || !reader_.inHead()) return;
    error_code ignored;
    socket_.cancel(ignored);
    if (advance(Event::kHeadOverBudget)) refuse(431, "The request header is too large");
  }

  void sendContinue() {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    advance(Event::kContinueNeeded);
    asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->guarded([&] {
                          if (ec) return void(self->advance(Event::kEnded));
                          if (!self->advance(Event::kContinueSent)) return;
                          self->parseBuffered();
                        });
                      });
  }

  void answer() {
    advance(Event::kRequestComplete);
    deadline_.cancel();
    facts_ = {reader_.version(), reader_.keepAlive(), reader_.isHead()};
    BoardRequest request{reader_.method(),
                         reader_.target(),
                         reader_.contentType(),
                         reader_.body(),
                         reader_.host(),
                         reader_.hasOrigin() ? std::optional(reader_.origin()) : std::nullopt,
                         reader_.hasFetchSite() ? std::optional(reader_.fetchSite()) : std::nullopt};
    reader_.releaseLargeBuffers();
    // The answer keeps the connection alive: the market's answer, or the first poll, may come later.
    answerBoardRequest(request, shared_.services, [self = shared_from_this()](BoardAnswer answer) {
      self->guarded([&] {
        if (answer.eventStream) return self->openEventStream();
        if (self->advance(Event::kAnswerWaits)) self->send(std::move(answer));
      });
    });
  }

  // A request that could not be read: its refusal, then the connection closes.
  void refuse(unsigned status, std::string_view message) {
    facts_.keepAlive = false;
    if (!advance(Event::kRequestRefused) || !advance(Event::kAnswerWaits)) return;
    sendRefusal(status, message);
  }

  void sendRefusal(unsigned status, std::string_view message) {
    facts_.version = reader_.headerDone() ? reader_.version() : 11;
    facts_.headRequest = false;
    send(errorAnswer(status, message));
  }

  // The socket goes to the event streams, with the market event of now; this
  // connection ends there. The event may come later, from the poll's thread.
  void openEventStream() {
    shared_.services.poller.marketEvent([self = shared_from_this()](SharedBytes first) {
      self->guarded([&] { self->openEventStream(first); });
    });
  }

  void openEventStream(const SharedBytes& first) {
    HeaderFields fields;
    fields.set("Content-Type", "text/event-stream");
    fields.set("X-Accel-Buffering", "no");
    addBoardFields(fields);
    std::string head;
    writeAnswerHead({facts_.version, 200, "OK", httpDate(), fields, 0, false, true}, head);
    if (!shared_.events.open(socket_, std::move(head), first)) {
      facts_.keepAlive = false;
      BoardAnswer busy = errorAnswer(503, "The board is busy sending to other pages; try again in a moment");
      busy.headers.emplace_back("Retry-After", "1");
      if (advance(Event::kAnswerWaits)) send(std::move(busy));
      return;
    }
    advance(Event::kStreamOpened);
    deadline_.cancel();
  }

  // Writes the head and the body (the board's own bytes, or bytes shared
  // with other clients) in one go; a write that takes no byte for the write
  // time-out ends the connection.
  void send(BoardAnswer answer) {
    HeaderFields fields;
    for (const auto& [name, value] : answer.headers) fields.set(name, value);
    addBoardFields(fields);
    ownedBody_ = std::move(answer.body);
    sharedBody_ = std::move(answer.sharedBody);
    const std::string_view body = sharedBody_ ? std::string_view(*sharedBody_) : std::string_view(ownedBody_);
    const auto reason = http::obsolete_reason(http::int_to_status(answer.status));
    writeAnswerHead({facts_.version, static_cast<int>(answer.status), std::string_view(reason.data(), reason.size()),
                     httpDate(), fields, body.size(), facts_.keepAlive},
                    head_);
    std::vector<BodyPiece> pieces;
    if (sharedBody_) pieces.push_back({sharedBody_, body});
    books_.holdWhileWaiting(heldBytes(), pieces);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                    facts_.headRequest ? asio::const_buffer() : asio::buffer(body)};
    armDeadline(shared_.limits.writeTimeout);
    asio::async_write(
        socket_, buffers,
        [self = shared_from_this(), progress = std::size_t{0}](const error_code& ec, std::size_t written) mutable {
          if (written > progress) {
            self->progressed();
            self->armDeadline(self->shared_.limits.writeTimeout);
          }
          progress = written;
          return asio::transfer_all()(ec, written);
        },
        [self = shared_from_this()](error_code ec, std::size_t) { self->guarded([&] { self->onWrite(ec); }); });
  }

  void onWrite(const error_code& ec) {
    if (state_ != State::kWriting) return;
    head_.clear();
    ownedBody_.clear();
    sharedBody_.reset();
    if (ec) return void(advance(Event::kEnded));
    if (!facts_.keepAlive) return closeAfterDraining();
    advance(Event::kAnswerSent);
    releaseLargeBuffers();
    facts_ = {};
    reader_.reset();
    nextRequest();
  }

  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client reads it: read on until the client
  // closes its side, for a bounded time.
  void closeAfterDraining() {
    advance(Event::kAnswerSentClosing);
    // Whatever the client sent beyond its answered request, a refused head
    // among it, is read no more.
    buffer_.consume(buffer_.size());
    releaseLargeBuffers();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    armDeadline(shared_.limits.drainTimeout);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->guarded([&] {
        if (self->state_ != State::kDraining) return;
        if (ec) return void(self->advance(Event::kEnded));
        self->drain();
      });
    });
  }

  // Bytes this connection holds for its client beside an answer's shared bytes.
  std::size_t heldBytes() const {
    return buffer_.capacity() + reader_.heldBytes() + head_.capacity() + ownedBody_.capacity();
  }

  // A connection idle between requests keeps no large buffer.
  void releaseLargeBuffers() {
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    std::string().swap(ownedBody_);
    if (head_.capacity() > kReadSize) std::string().swap(head_);
  }

  void closeSocket() noexcept {
    error_code ignored;
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  BoardConnections& shared_;
  const std::shared_ptr<ClientBooks> clientBooks_;  // outlives books_, which keeps places on it
  ConnectionBooks books_;
  std::shared_ptr<const ConnectionActions> actions_;  // what the books may ask of this connection
  RequestReader reader_;
  beast::flat_buffer buffer_;
  asio::steady_timer deadline_;
  State state_ = State::kReading;
  std::string head_;
  std::string ownedBody_;
  SharedBytes sharedBody_;  // a listing shared with other clients and the poll
  std::array<char, 512> drain_{};
  RequestFacts facts_;  // of the request being served, made anew for each
};

}  // namespace

ClientBooks::ClientBooks(std::size_t headBudgetBytes, std::size_t heldBudgetBytes)
    : heads(headBudgetBytes), held(heldBudgetBytes) {}

void serveBoardConnection(tcp::socket socket, BoardConnections& shared) noexcept {
  try {
    std::make_shared<Session>(std::move(socket), shared)->start();
  } catch (...) {
    // No memory for the connection: the socket closes as it goes out of scope.
  }
}

}  // namespace corvane::board
