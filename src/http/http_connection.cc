// Connections: reading each request within its limits, answering it,
// keep-alive, the answers to requests that cannot be served, and the
// connection's edge that no exception crosses.
#include "http/http_connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>

#include "http/answer_head.h"
#include "http/connection_books.h"
#include "http/connection_state.h"
#include "http/http_date.h"
#include "http/request_reader.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;
constexpr std::string_view kInternalErrorBody = "500 internal server error\n";

using State = ConnectionState;
using Event = ConnectionEvent;

// One connection: reads a request, answers it, and only then reads the next,
// so pipelined requests wait in the read buffer and are answered in order.
// Each completion runs inside guarded(): whatever it throws ends this
// connection alone.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ConnectionShared& shared)
      : socket_(std::move(socket)), shared_(shared), books_(shared.headBudget, shared.heldBudget, shared.idle),
        actions_{[this](Wait wait) { postAction(wait, &Session::onOverBudget); },
                 [this](Wait wait) { postAction(wait, &Session::onGiveWay); },
                 [this](Wait wait) { postAction(wait, &Session::onCloseIfIdle); }} {}

  void start() {
    // The books reach the actions through the connection's own count of owners.
    books_.setHolder(std::shared_ptr<const ConnectionActions>(shared_from_this(), &actions_));
    // Answers are written at once where the socket takes them (see send),
    // which must never block the thread.
    error_code ec;
    socket_.non_blocking(true, ec);
    writesAtOnce_ = !ec;
    guarded([&] { readMore(); });
  }

 private:
  // An action of the books, asked from any thread, runs on the connection's
  // own: only if the connection is still in the wait the books judged.
  void postAction(Wait wait, void (Session::*action)()) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), wait, action] {
      self->guarded([&] {
        if (wait == self->books_.wait()) ((*self).*action)();
      });
    });
  }

  // The one place where the state changes, and the books with it: each
  // state is a wait of its own.
  bool advance(Event event) {
    const auto next = nextState(state_, event);
    if (!next) return false;
    const State previous = std::exchange(state_, *next);
    books_.beginWait();
    if (onIdleList(previous)) books_.leaveIdle();
    if (onHeldBudget(previous)) books_.stopWaiting();
    if (!onHeadBudget(state_)) books_.holdHead(0);
    switch (state_) {
      case State::kIdle: books_.enterIdle(); break;
      case State::kReadingBody:
      case State::kContinuing: books_.holdWhileWaiting(heldBytes(), {}); break;
      case State::kWriting: books_.holdWhileWaiting(heldBytes(), response_.pieces); break;
      case State::kClosed: closeSocket(); break;
      case State::kReading:
      case State::kHandling:
      case State::kRefusing:
      case State::kDraining:
      case State::kStreaming: break;
    }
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

  // Ends the connection after an exception: with a 500 when no answer is on
  // its way, written without memory of its own when making it failed too.
  void onException() noexcept {
    try {
      if (advance(Event::kFailed) && state_ == State::kHandling) {
        return sendError({500, "Internal Server Error"}, kInternalErrorBody);
      }
    } catch (...) {
      if (state_ == State::kHandling) sendInternalErrorInPlace();
    }
    advance(Event::kEnded);
  }

  // The 500 that sendError writes, put together on the stack and written at
  // once as far as the socket takes it; the connection closes after it.
  void sendInternalErrorInPlace() noexcept {
    if (!writesAtOnce_) return;
    char answer[256];
    std::size_t size = 0;
    const auto put = [&](std::string_view text) {
      text = text.substr(0, sizeof answer - size);
      std::memcpy(answer + size, text.data(), text.size());
      size += text.size();
    };
    put("HTTP/1.1 500 Internal Server Error\r\nDate: ");
    put(httpDate());
    static_assert(kInternalErrorBody.size() == 26);
    put("\r\nContent-Type: ");
    put(kPlainTextType);
    put("\r\nContent-Length: 26\r\nConnection: close\r\n\r\n");
    if (!facts_.headRequest) put(kInternalErrorBody);
    error_code ignored;
    socket_.write_some(asio::buffer(answer, size), ignored);
  }

  void readMore() {
    const std::size_t size = beast::read_size(buffer_, kReadSize);
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, std::size_t read) {
      self->guarded([&] { self->onRead(ec, read); });
    });
  }

  void onRead(const error_code& ec, std::size_t read) {
    if (state_ == State::kClosed) return;
    if (state_ == State::kRefusing) {
      return refuse({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
    }
    if (state_ == State::kIdle) advance(Event::kBytesCame);
    // The end of the stream, or an error: an unfinished request is dropped unanswered.
    if (ec) return void(advance(Event::kEnded));
    if (state_ == State::kReadingBody) books_.progressed();
    buffer_.commit(read);
    parseBuffered();
  }

  void parseBuffered() {
    std::size_t used = 0;
    const auto data = buffer_.data();
    const ReadStatus status =
        reader_.feed(std::string_view(static_cast<const char*>(data.data()), data.size()), used);
    buffer_.consume(used);
    switch (status) {
      case ReadStatus::kNeedMore:
        // The body is awaited only now: one that came with its head costs no booking.
        if (reader_.headerDone() && state_ != State::kReadingBody) advance(Event::kBodyAwaited);
        reportHeadBytes();
        return readMore();
      case ReadStatus::kHeaderDone:
        reportHeadBytes();
        keepBufferSmall();
        facts_ = {reader_.version(), reader_.keepAlive(), reader_.isHead()};
        if (reader_.expectsContinue() && reader_.version() >= 11) return sendContinue();
        return parseBuffered();
      case ReadStatus::kComplete: return answer(false);
      case ReadStatus::kBodyTooLarge: return answer(true);
      case ReadStatus::kBadRequest: return refuse(kBadRequest, kBadRequestBody);
      case ReadStatus::kTooLarge:
        return refuse({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
      case ReadStatus::kTargetTooLong: return refuse({414, "URI Too Long"}, "414 uri too long\n");
    }
  }

  // Puts this connection's unfinished head on the books of the shared head budget.
  void reportHeadBytes() { books_.holdHead(reader_.inHead() ? buffer_.capacity() + reader_.heldBytes() : 0); }

  // Bytes this connection holds beside the answer's shared pieces.
  std::size_t heldBytes() const {
    return buffer_.capacity() + reader_.heldBytes() + head_.capacity() + response_.body.capacity();
  }

  // The head budget has taken this connection off its books.
  void onOverBudget() {
    books_.headRefused();
    if (!reader_.inHead() || !advance(Event::kHeadOverBudget)) return;
    // The pending read ends with operation_aborted, and onRead answers 431.
    error_code ignored;
    socket_.cancel(ignored);
  }

  // The held budget has taken this connection off its books.
  void onGiveWay() { advance(Event::kGiveWay); }

  void onCloseIfIdle() { advance(Event::kCloseIfIdle); }

  void sendContinue() {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    advance(Event::kContinueNeeded);
    asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->guarded([&] {
                          if (ec) return void(self->advance(Event::kEnded));
                          if (self->advance(Event::kContinueSent)) self->parseBuffered();
                        });
                      });
  }

  void answer(bool closeAfter) {
    advance(Event::kRequestComplete);
    facts_ = {reader_.version(), !closeAfter && reader_.keepAlive(), reader_.isHead()};
    response_.reset();
    const HttpStatus status = dispatchRequest(shared_.routes, reader_.target(), response_);
    // The handler has read the request: its target and the bytes it was read from go now.
    reader_.releaseLargeBuffers();
    keepBufferSmall();
    send(status.code, status.reason);
  }

  // Refuses a request that could not be read, and closes the connection.
  void refuse(HttpStatus status, std::string_view body) {
    advance(Event::kRequestRefused);
    facts_.headRequest = false;
    sendError(status, body);
  }

  // Answers a request that could not be read or served, and closes the
  // connection. A 500 for HEAD keeps to the head.
  void sendError(HttpStatus status, std::string_view body) {
    facts_.keepAlive = false;
    facts_.version = 11;
    response_.reset();
    setPlainAnswer(response_, body);
    send(status.code, status.reason);
  }

  // Writes status line, headers and body, the body's shared pieces included.
  void send(int status, std::string_view reason) {
    writeAnswerHead(
        {facts_.version, status, reason, httpDate(), response_.headers, response_.bodySize(), facts_.keepAlive}, head_);
    // Written into the head: a long field value goes now.
    response_.headers.clear();
    if (facts_.headRequest) return write(std::array<asio::const_buffer, 1>{asio::buffer(head_)});
    if (response_.pieces.empty()) {
      return write(std::array<asio::const_buffer, 2>{asio::buffer(head_), asio::buffer(response_.body)});
    }
    // Rare and large: the buffer list is made for the answer, and the
    // asynchronous write keeps its own copy of it.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(response_.pieces.size() + 2);
    buffers.push_back(asio::buffer(head_));
    buffers.push_back(asio::buffer(response_.body));
    for (const BodyPiece& piece : response_.pieces) buffers.push_back(asio::buffer(piece.bytes));
    write(std::move(buffers));
  }

  // An answer that fits the socket's send buffer, as nearly all do, is
  // written there at once, without an asynchronous operation; whatever does
  // not fit follows asynchronously, on the books of the held budget.
  template <typename Buffers>
  void write(Buffers&& buffers) {
    if (writesAtOnce_) {
      error_code ec;
      const std::size_t written = socket_.write_some(buffers, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return onWrite(ec, true);
      if (!ec && written == asio::buffer_size(buffers)) return onWrite(ec, true);
      if (!ec) dropFront(buffers, written);
    }
    advance(Event::kAnswerWaits);
    asio::async_write(
        socket_, buffers,
        [this, progress = std::size_t{0}](const error_code& ec, std::size_t written) mutable {
          // Each step of the write: a client that takes bytes is one that reads.
          if (written > progress) books_.progressed();
          progress = written;
          return asio::transfer_all()(ec, written);
        },
        [self = shared_from_this()](error_code ec, std::size_t) {
          self->guarded([&] { self->onWrite(ec, false); });
        });
  }

  // Drops the first count bytes, already written, of a sequence of buffers.
  template <typename Buffers>
  static void dropFront(Buffers& buffers, std::size_t count) {
    for (asio::const_buffer& buffer : buffers) {
      const std::size_t dropped = std::min(count, buffer.size());
      buffer += dropped;
      count -= dropped;
    }
  }

  // The answer is sent: the next request, or the end of the connection. A
  // request already buffered behind an answer written at once is parsed in
  // a handler of its own, so that a long pipeline cannot deepen the stack.
  void onWrite(const error_code& ec, bool writtenAtOnce) {
    if (ec || !facts_.keepAlive) return void(advance(Event::kEnded));
    // Closed meanwhile: the held budget needed what it held.
    if (!advance(Event::kAnswerSent)) return;
    releaseLargeBuffers();
    startRequest();
    if (buffer_.size() > 0) return writtenAtOnce ? parseBufferedLater() : parseBuffered();
    advance(Event::kNothingBuffered);
    if (writtenAtOnce) return readNextLater();
    readMore();
  }

  // The next request starts with nothing of the last one.
  void startRequest() {
    facts_ = {};
    reader_.reset();
  }

  void parseBufferedLater() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] { self->parseBuffered(); });
    });
  }

  // An answer written at once has only just left: a read now would nearly
  // always find nothing and cost a system call to learn it. Started after the
  // handlers already queued on this thread, it finds the client's next
  // request there when the thread is busy; when it is not, the read waits
  // for the request as before.
  void readNextLater() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        // Closed meanwhile to make room for a new client.
        if (self->state_ == State::kIdle) self->readMore();
      });
    });
  }

  // Once a head is read its bytes are gone from the buffer: a buffer grown
  // for a large head shrinks back while the body is read or the answer waits.
  void keepBufferSmall() {
    if (buffer_.capacity() > kKeptBufferCapacity && buffer_.size() <= kKeptBufferCapacity) buffer_.shrink_to_fit();
  }

  // A connection that once carried a large answer must not keep its memory while idle.
  void releaseLargeBuffers() {
    // Shared pieces are let go as soon as they are sent.
    if (!response_.pieces.empty()) std::vector<BodyPiece>().swap(response_.pieces);
    if (response_.body.capacity() > kKeptBufferCapacity) std::string().swap(response_.body);
    if (head_.capacity() > kKeptBufferCapacity) std::string().swap(head_);
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptBufferCapacity) buffer_.shrink_to_fit();
  }

  void closeSocket() noexcept {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  ConnectionShared& shared_;
  ConnectionBooks books_;
  const ConnectionActions actions_;  // what the books may ask of this connection
  beast::flat_buffer buffer_{kHeaderLimit + kReadSize};
  RequestReader reader_;
  RequestFacts facts_;
  Response response_;
  std::string head_;
  State state_ = State::kReading;
  bool writesAtOnce_ = false;  // the socket is non-blocking: answers may be written at once
};

}  // namespace

void serveConnection(tcp::socket socket, ConnectionShared& shared) noexcept {
  try {
    std::make_shared<Session>(std::move(socket), shared)->start();
  } catch (...) {
    // No memory for the connection: the socket closes as it goes out of scope.
  }
}

}  // namespace corvane
