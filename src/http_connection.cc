// Connections: reading each request, answering it, keep-alive and the
// answers to requests that cannot be read.
#include "http_connection.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::uint64_t kBodyLimit = 1 << 20;
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

// A request body type that counts nothing and keeps nothing: bodies are
// never read as parameters, only consumed.
struct DiscardBody {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

using RequestParser = http::request_parser<DiscardBody>;

bool isProtocolError(const error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category();
}

// One connection: reads a request, answers it, and only then reads the next,
// so pipelined requests wait in the read buffer and are answered in order.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const RouteTable& routes) : socket_(std::move(socket)), routes_(routes) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    // A declared length over the limit is refused with the header: answer it, then close.
    if (ec == http::error::body_limit) return answer(true);
    if (ec) return onReadError(ec);
    if (parser_->is_done()) return answer(false);
    if (expectsContinue()) {
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](error_code writeError, std::size_t) {
                          if (writeError) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  bool expectsContinue() const {
    const auto& request = parser_->get();
    return request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue");
  }

  void readBody() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    // An oversize body is answered, then the connection closes unread.
    if (ec == http::error::body_limit) return answer(true);
    if (ec) return onReadError(ec);
    answer(false);
  }

  void onReadError(const error_code& ec) {
    if (ec == http::error::header_limit) {
      return sendError({431, "Request Header Fields Too Large"}, "431 request header fields too large\n");
    }
    if (isProtocolError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return sendError(kBadRequest, kBadRequestBody);
    }
    close();
  }

  void answer(bool closeAfter) {
    const auto& request = parser_->get();
    keepAlive_ = !closeAfter && request.keep_alive();
    version_ = request.version();
    headRequest_ = request.method() == http::verb::head;
    route(request.target());
  }

  void route(std::string_view target) {
    response_.reset();
    const HttpStatus status = dispatchRequest(routes_, target, response_);
    send(status.code, status.reason);
  }

  // Answers a request that could not be read, and closes the connection.
  void sendError(HttpStatus status, std::string_view body) {
    keepAlive_ = false;
    version_ = 11;
    headRequest_ = false;
    response_.reset();
    setPlainAnswer(response_, body);
    send(status.code, status.reason);
  }

  // Writes status line, headers and body in one composed write.
  void send(int status, std::string_view reason) {
    head_.clear();
    head_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head_ += std::to_string(status);
    head_.push_back(' ');
    head_ += reason;
    head_ += "\r\n";
    for (const auto& [name, value] : response_.headers) {
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    head_ += std::to_string(response_.body.size());
    head_ += "\r\n";
    if (!keepAlive_) {
      head_ += "Connection: close\r\n";
    } else if (version_ == 10) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
    const std::size_t bodySize = headRequest_ ? 0 : response_.body.size();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(response_.body.data(), bodySize)};
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(const error_code& ec) {
    if (ec || !keepAlive_) return close();
    releaseLargeBuffers();
    readHeader();
  }

  // A connection that once carried a large answer must not keep its memory while idle.
  void releaseLargeBuffers() {
    if (response_.body.capacity() > kKeptBufferCapacity) std::string().swap(response_.body);
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptBufferCapacity) buffer_.shrink_to_fit();
  }

  void close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const RouteTable& routes_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::string head_;
  bool keepAlive_ = false;
  bool headRequest_ = false;
  unsigned version_ = 11;
};

}  // namespace

void serveConnection(tcp::socket socket, const RouteTable& routes) {
  std::make_shared<Session>(std::move(socket), routes)->start();
}

}  // namespace corvane
