#include "http_server.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "request_target.h"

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
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);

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

constexpr HttpStatus kBadRequest{400, "Bad Request"};
constexpr char kBadRequestBody[] = "400 bad request\n";

void setPlainAnswer(Response& response, std::string_view body) {
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.body.assign(body);
}

const RouteHandler* findRoute(const RouteTable& routes, std::string_view path) {
  for (const Route& route : routes) {
    if (route.path == path) return &route.handler;
  }
  return nullptr;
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

// A pool of single-threaded io_contexts, each run by a thread of its own.
class ContextPool {
 public:
  explicit ContextPool(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
  }

  std::size_t size() const { return contexts_.size(); }
  asio::io_context& operator[](std::size_t i) { return *contexts_[i]; }

  // Runs every context but the first on a thread of its own, the first on this one.
  void run() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back([this, i] { contexts_[i]->run(); });
    contexts_.front()->run();
    for (auto& guard : guards_) guard.reset();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads) thread.join();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
};

// Opens one listening socket on every local address: IPv6 with v6-only off,
// or IPv4 where the system has no IPv6.
bool openListener(tcp::acceptor& acceptor, std::uint16_t port) {
  error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return false;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}

// Accepts connections on one io_context and serves them there. Every context
// has its own Listener on a duplicate of the one listening socket, so
// accepting is spread over the threads and no connection changes thread.
class Listener {
 public:
  // Takes ownership of the listening descriptor fd.
  Listener(asio::io_context& context, const tcp& protocol, int fd, const RouteTable& routes)
      : acceptor_(context), routes_(routes), backOff_(context) {
    error_code ec;
    acceptor_.assign(protocol, fd, ec);
    if (ec) ::close(fd);
  }

  void accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, or a connection gone before it was taken: wait, then accept again.
      backOff_.expires_after(kAcceptBackOff);
      backOff_.async_wait([this](error_code) { accept(); });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), routes_)->start();
    accept();
  }

  tcp::acceptor acceptor_;
  const RouteTable& routes_;
  asio::steady_timer backOff_;
};

// The CPUs this process may run on (its affinity, not the machine's count).
std::size_t cpuCount() {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cpus));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The server threads the open-files limit affords. Each holds four
// descriptors for good (epoll, eventfd, timerfd and its listening duplicate);
// together they take at most a quarter of the limit, so that connections and
// coin files keep the rest.
std::size_t affordableThreadCount() {
  constexpr rlim_t kDescriptorsPerThread = 4;
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(std::max<rlim_t>(1, limit.rlim_cur / (4 * kDescriptorsPerThread)));
}

// One thread per CPU, as far as the open-files limit affords.
std::size_t serverThreadCount() { return std::min(cpuCount(), affordableThreadCount()); }

}  // namespace

HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response) {
  const RequestTarget parts = splitRequestTarget(target);
  std::optional<std::string> path;
  if (!parts.rawPath.empty() && parts.rawPath.front() == '/') path = decodePath(parts.rawPath);
  if (!path) {
    setPlainAnswer(response, kBadRequestBody);
    return kBadRequest;
  }
  if (!isCanonicalPath(*path)) {
    std::string location = encodePath(canonicalPath(*path));
    if (!parts.rawQuery.empty()) {
      location.push_back('?');
      location.append(parts.rawQuery);
    }
    response.setHeader("Location", location);
    return {301, "Moved Permanently"};
  }
  const RouteHandler* handler = findRoute(routes, *path);
  if (handler == nullptr) {
    setPlainAnswer(response, "404 page not found\n");
    return {404, "Not Found"};
  }
  (*handler)(response, Request{std::move(*path), parts.rawQuery});
  return {200, "OK"};
}

void serveHttp(std::int64_t port, const RouteTable& routes) {
  if (port < 0 || port > 65535) return;
  ContextPool pool(serverThreadCount());
  tcp::acceptor listening(pool[0]);
  if (!openListener(listening, static_cast<std::uint16_t>(port))) return;
  error_code ec;
  const tcp protocol = listening.local_endpoint(ec).protocol();
  if (ec) return;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (std::size_t i = 1; i < pool.size(); ++i) {
    const int duplicate = ::fcntl(listening.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0) listeners.push_back(std::make_unique<Listener>(pool[i], protocol, duplicate, routes));
  }
  listeners.push_back(std::make_unique<Listener>(pool[0], protocol, listening.release(ec), routes));
  for (const auto& listener : listeners) listener->accept();
  pool.run();
}

void raiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace corvane
