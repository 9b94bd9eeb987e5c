// Connections: reading each request within its limits, answering it,
// keep-alive, the answers to requests that cannot be served, and the
// connection's edge that no exception crosses.
#include "http/http_connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>

#include "http/answer_head.h"
#include "http/connection_books.h"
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

// What a connection is doing. Every change goes through Session::enter,
// which keeps the connection's books in step with it.
enum class State {
  kReading,      // a request's head, or a request that needs nothing more from the client
  kIdle,         // between requests, nothing buffered: may be closed for a new client
  kReadingBody,  // the head is read, the body is awaited from the client
  kContinuing,   // a 100 Continue is on its way
  kWriting,      // an answer is on its way, waiting for the client to take it
  kRefusing,     // the head budget refused this head: the read is cancelled, a 431 follows
  kClosed,
};

// States in which the connection holds a finished head or an answer for a
// client that has yet to send or take bytes: they count on the held budget.
bool waitsOnClient(State state) {
  return state == State::kReadingBody || state == State::kContinuing || state == State::kWriting;
}

// One connection: reads a request, answers it, and only then reads the next,
// so pipelined requests wait in the read buffer and are answered in order.
// Each completion runs inside guarded(): whatever it throws ends this
// connection alone.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ConnectionShared& shared)
      : socket_(std::move(socket)), shared_(shared), books_(shared.headBudget, shared.heldBudget, shared.idle) {}

  void start() {
    books_.setHolder(weak_from_this());
    // Answers are written at once where the socket takes them (see send),
    // which must never block the thread.
    error_code ec;
    socket_.non_blocking(true, ec);
    writesAtOnce_ = !ec;
    guarded([&] { readMore(); });
  }

  void refuseOverBudget() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] { self->onOverBudget(); });
    });
  }

  void giveWay() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        // The held budget has taken this connection off its books.
        self->books_.stopWaiting();
        if (waitsOnClient(self->state_)) self->enter(State::kClosed);
      });
    });
  }

  void closeIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        if (self->state_ == State::kIdle) self->enter(State::kClosed);
      });
    });
  }

 private:
  // The one place where the state changes, and the books with it.
  void enter(State next) {
    const State previous = state_;
    state_ = next;
    if (previous == State::kIdle) books_.leaveIdle();
    if (waitsOnClient(previous) && !waitsOnClient(next)) books_.stopWaiting();
    switch (next) {
      case State::kIdle: return books_.enterIdle();
      case State::kReadingBody:
      case State::kContinuing: return books_.holdWhileWaiting(heldBytes(), {});
      case State::kWriting: return books_.holdWhileWaiting(heldBytes(), response_.pieces);
      case State::kClosed: return closeSocket();
      case State::kReading:
      case State::kRefusing: return;
    }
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
      if (state_ != State::kWriting && state_ != State::kContinuing && state_ != State::kClosed) {
        return sendError({500, "Internal Server Error"}, "500 internal server error\n");
      }
    } catch (...) {
    }
    enter(State::kClosed);
  }

  void readMore() {
    const std::size_t size = beast::read_size(buffer_, kReadSize);
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, std::size_t read) {
      self->guarded([&] { self->onRead(ec, read); });
    });
  }

  void onRead(const error_code& ec, std::size_t read) {
    if (state_ == State::kIdle) enter(State::kReading);
    if (state_ == State::kRefusing) {
      return sendError({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
    }
    // The end of the stream, or an error: an unfinished request is dropped unanswered.
    if (ec) return enter(State::kClosed);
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
        reportHeadBytes();
        // The body is awaited only now: one that came with its head costs no booking.
        if (reader_.headerDone() && state_ != State::kReadingBody) enter(State::kReadingBody);
        return readMore();
      case ReadStatus::kHeaderDone:
        reportHeadBytes();
        keepBufferSmall();
        if (reader_.expectsContinue() && reader_.version() >= 11) return sendContinue();
        return parseBuffered();
      case ReadStatus::kComplete: return answer(false);
      case ReadStatus::kBodyTooLarge: return answer(true);
      case ReadStatus::kBadRequest: return sendError(kBadRequest, kBadRequestBody);
      case ReadStatus::kTooLarge:
        return sendError({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
      case ReadStatus::kTargetTooLong: return sendError({414, "URI Too Long"}, "414 uri too long\n");
    }
  }

  // Puts this connection's unfinished head on the books of the shared head budget.
  void reportHeadBytes() { books_.holdHead(reader_.inHead() ? buffer_.capacity() + reader_.heldBytes() : 0); }

  // Bytes this connection holds beside the answer's shared pieces.
  std::size_t heldBytes() const {
    return buffer_.capacity() + reader_.heldBytes() + head_.capacity() + response_.body.capacity();
  }

  void onOverBudget() {
    // The head budget has taken this connection off its books.
    books_.headRefused();
    if (state_ != State::kReading && state_ != State::kReadingBody) return;
    // The head was finished meanwhile: whatever is unfinished now goes back on the books.
    if (!reader_.inHead()) return reportHeadBytes();
    // The pending read ends with operation_aborted, and onRead answers 431.
    enter(State::kRefusing);
    error_code ignored;
    socket_.cancel(ignored);
  }

  void sendContinue() {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    enter(State::kContinuing);
    asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->guarded([&] {
                          if (ec) return self->enter(State::kClosed);
                          self->parseBuffered();
                        });
                      });
  }

  void answer(bool closeAfter) {
    if (state_ != State::kReading) enter(State::kReading);
    books_.holdHead(0);
    keepAlive_ = !closeAfter && reader_.keepAlive();
    version_ = reader_.version();
    headRequest_ = reader_.isHead();
    response_.reset();
    const HttpStatus status = dispatchRequest(shared_.routes, reader_.target(), response_);
    // The handler has read the request: its target and the bytes it was read from go now.
    reader_.releaseLargeBuffers();
    keepBufferSmall();
    send(status.code, status.reason);
  }

  // Answers a request that could not be read or served, and closes the connection.
  void sendError(HttpStatus status, std::string_view body) {
    books_.holdHead(0);
    keepAlive_ = false;
    version_ = 11;
    if (status.code != 500) headRequest_ = false;
    response_.reset();
    setPlainAnswer(response_, body);
    send(status.code, status.reason);
  }

  // Writes status line, headers and body, the body's shared pieces included.
  void send(int status, std::string_view reason) {
    writeAnswerHead({version_, status, reason, httpDate(), response_.headers, response_.bodySize(), keepAlive_},
                    head_);
    // Written into the head: a long field value goes now.
    response_.headers.clear();
    if (headRequest_) return write(std::array<asio::const_buffer, 1>{asio::buffer(head_)});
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
    enter(State::kWriting);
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
    if (ec || !keepAlive_) return enter(State::kClosed);
    enter(State::kReading);
    releaseLargeBuffers();
    reader_.reset();
    if (buffer_.size() > 0) return writtenAtOnce ? parseBufferedLater() : parseBuffered();
    enter(State::kIdle);
    if (writtenAtOnce) return readNextLater();
    readMore();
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
  beast::flat_buffer buffer_{kHeaderLimit + kReadSize};
  RequestReader reader_;
  Response response_;
  std::string head_;
  State state_ = State::kReading;
  bool keepAlive_ = false;
  bool headRequest_ = false;
  bool writesAtOnce_ = false;  // the socket is non-blocking: answers may be written at once
  unsigned version_ = 11;
};

}  // namespace

void refuseHeadOverBudget(const std::shared_ptr<void>& connection) {
  static_cast<Session*>(connection.get())->refuseOverBudget();
}

void giveWayOverBudget(const std::shared_ptr<void>& connection) {
  static_cast<Session*>(connection.get())->giveWay();
}

void closeIdleConnection(const std::shared_ptr<void>& connection) {
  static_cast<Session*>(connection.get())->closeIfIdle();
}

void serveConnection(tcp::socket socket, ConnectionShared& shared) noexcept {
  try {
    std::make_shared<Session>(std::move(socket), shared)->start();
  } catch (...) {
    // No memory for the connection: the socket closes as it goes out of scope.
  }
}

}  // namespace corvane
