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
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>

#include "http/http_date.h"
#include "http/request_reader.h"
#include "text/decimal.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;
// The head's own texts beyond the reason, the date, the handler's fields and two numbers.
constexpr std::size_t kFixedHeadBytes = 96;

// One connection: reads a request, answers it, and only then reads the next,
// so pipelined requests wait in the read buffer and are answered in order.
// Each completion runs inside guarded(): whatever it throws ends this
// connection alone.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ConnectionShared& shared) : socket_(std::move(socket)), shared_(shared) {}

  ~Session() {
    reportHeadBytes(0);
    leaveIdle();
  }

  void start() {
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

  void closeIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        if (self->idle_) self->close();
      });
    });
  }

 private:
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
      if (!writing_ && !closed_) return sendError({500, "Internal Server Error"}, "500 internal server error\n");
    } catch (...) {
    }
    close();
  }

  void readMore() {
    const std::size_t size = beast::read_size(buffer_, kReadSize);
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, std::size_t read) {
      self->guarded([&] { self->onRead(ec, read); });
    });
  }

  void onRead(const error_code& ec, std::size_t read) {
    leaveIdle();
    if (refusing_) return sendError({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
    // The end of the stream, or an error: an unfinished request is dropped unanswered.
    if (ec) return close();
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
    }
  }

  // Puts this connection's unfinished head on the books of the shared budget.
  void reportHeadBytes() { reportHeadBytes(reader_.inHead() ? buffer_.capacity() + reader_.heldBytes() : 0); }

  // The books are shared by every thread: they are touched only when the figure changes.
  void reportHeadBytes(std::size_t bytes) {
    if (bytes == reportedHeadBytes_) return;
    reportedHeadBytes_ = bytes;
    shared_.headBudget.update(this, bytes, weak_from_this());
  }

  void onOverBudget() {
    // The budget has taken this connection off its books.
    reportedHeadBytes_ = 0;
    if (refusing_ || writing_ || closed_) return;
    // The head was finished meanwhile: whatever is unfinished now goes back on the books.
    if (!reader_.inHead()) return reportHeadBytes();
    // The pending read ends with operation_aborted, and onRead answers 431.
    refusing_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  }

  void sendContinue() {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    writing_ = true;
    asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->guarded([&] {
                          self->writing_ = false;
                          if (ec) return self->close();
                          self->parseBuffered();
                        });
                      });
  }

  void answer(bool closeAfter) {
    reportHeadBytes(0);
    keepAlive_ = !closeAfter && reader_.keepAlive();
    version_ = reader_.version();
    headRequest_ = reader_.isHead();
    response_.reset();
    const HttpStatus status = dispatchRequest(shared_.routes, reader_.target(), response_);
    send(status.code, status.reason);
  }

  // Answers a request that could not be read or served, and closes the connection.
  void sendError(HttpStatus status, std::string_view body) {
    reportHeadBytes(0);
    keepAlive_ = false;
    version_ = 11;
    if (status.code != 500) headRequest_ = false;
    response_.reset();
    setPlainAnswer(response_, body);
    send(status.code, status.reason);
  }

  // Writes status line, headers and body, the body's shared pieces included.
  void send(int status, std::string_view reason) {
    writeHead(status, reason);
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
  // not fit follows asynchronously.
  template <typename Buffers>
  void write(Buffers&& buffers) {
    if (writesAtOnce_) {
      error_code ec;
      const std::size_t written = socket_.write_some(buffers, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return onWrite(ec, true);
      if (!ec && written == asio::buffer_size(buffers)) return onWrite(ec, true);
      if (!ec) dropFront(buffers, written);
    }
    writing_ = true;
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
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

  // The status line and the header fields: Date first, the handler's fields,
  // then the framing fields. Sized once for the most it can take, then
  // written in place.
  void writeHead(int status, std::string_view reason) {
    const std::string_view date = httpDate();
    std::size_t most = kFixedHeadBytes + reason.size() + date.size() + 2 * kMaxDecimalSize;
    for (const auto& [name, value] : response_.headers) most += name.size() + value.size() + 4;
    head_.resize(most);
    char* at = head_.data();
    const auto put = [&at](std::string_view text) {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    };
    put(version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    at = writeDecimal(at, status);
    put(" ");
    put(reason);
    put("\r\nDate: ");
    put(date);
    put("\r\n");
    for (const auto& [name, value] : response_.headers) {
      put(name);
      put(": ");
      put(value);
      put("\r\n");
    }
    put("Content-Length: ");
    at = writeDecimal(at, static_cast<std::int64_t>(response_.bodySize()));
    put("\r\n");
    if (!keepAlive_) {
      put("Connection: close\r\n");
    } else if (version_ == 10) {
      put("Connection: keep-alive\r\n");
    }
    put("\r\n");
    head_.resize(static_cast<std::size_t>(at - head_.data()));
  }

  // The answer is sent: the next request, or the end of the connection. A
  // request already buffered behind an answer written at once is parsed in
  // a handler of its own, so that a long pipeline cannot deepen the stack.
  void onWrite(const error_code& ec, bool writtenAtOnce) {
    writing_ = false;
    if (ec || !keepAlive_) return close();
    releaseLargeBuffers();
    reader_.reset();
    if (buffer_.size() > 0) return writtenAtOnce ? parseBufferedLater() : parseBuffered();
    enterIdle();
    readMore();
  }

  void parseBufferedLater() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] { self->parseBuffered(); });
    });
  }

  // Between requests with nothing buffered, the connection may be closed to
  // free its descriptor for a new client.
  void enterIdle() {
    idle_ = true;
    shared_.idle.enter(idlePlace_, weak_from_this());
  }

  void leaveIdle() {
    if (!idle_) return;
    idle_ = false;
    shared_.idle.leave(idlePlace_);
  }

  // Once a head is read its bytes are gone from the buffer: a buffer grown
  // for a large head shrinks back while the body is read.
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
    reader_.releaseLargeBuffers();
  }

  void close() noexcept {
    closed_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  ConnectionShared& shared_;
  beast::flat_buffer buffer_{kHeaderLimit + kReadSize};
  RequestReader reader_;
  Response response_;
  std::string head_;
  bool keepAlive_ = false;
  bool headRequest_ = false;
  bool writing_ = false;   // an answer is on its way
  bool closed_ = false;
  bool refusing_ = false;  // the shared head budget refused this head
  bool idle_ = false;      // between requests, nothing buffered
  bool writesAtOnce_ = false;  // the socket is non-blocking: answers may be written at once
  IdleConnections::Place idlePlace_;  // left in the destructor, before it goes
  std::size_t reportedHeadBytes_ = 0;
  unsigned version_ = 11;
};

}  // namespace

void refuseHeadOverBudget(const std::shared_ptr<void>& connection) {
  static_cast<Session*>(connection.get())->refuseOverBudget();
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
