// Small blocking HTTP/1.1 client over loopback sockets, with poll()-bounded waits.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

inline constexpr std::chrono::milliseconds kHttpTimeout{10000};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One parsed response. status == 0 means no response was obtained; `error`
// then says why (it is empty whenever a response was parsed).
struct HttpResponse {
  int status = 0;
  std::string version;  // e.g. "HTTP/1.1"
  std::string reason;   // may be empty
  HeaderList headers;   // in received order; values without surrounding blanks
  std::string body;     // decoded (chunked framing removed)
  std::string error;

  // Value of the first header called `name` (case-insensitive); nullopt if none.
  std::optional<std::string> header(std::string_view name) const;
  // Values of every header called `name` (case-insensitive), in order.
  std::vector<std::string> headerValues(std::string_view name) const;
};

// A client TCP connection. Every wait is bounded by the given timeout.
// Descriptors are close-on-exec so spawned servers never inherit them. Move-only.
class HttpConnection {
 public:
  HttpConnection() = default;
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&& other) noexcept;

  // Connects to host:port; `host` is a numeric IPv4 or IPv6 address
  // ("127.0.0.1", "::1"). A receiveBuffer over 0 is the socket's SO_RCVBUF,
  // set before connecting so that the window offered is small from the
  // start. Closes any previous connection first. False (see error()) when
  // refused, unreachable or not done within `timeout`.
  bool connect(int port, std::string_view host = "127.0.0.1",
               std::chrono::milliseconds timeout = kHttpTimeout, int receiveBuffer = 0);

  // Sends all of `bytes`; false (see error()) when the peer is gone or the
  // bytes could not all be sent within `timeout`.
  bool sendRaw(std::string_view bytes, std::chrono::milliseconds timeout = kHttpTimeout);

  // Reads one response: status line, headers, then the body framed by
  // chunked transfer coding, else Content-Length, else end of connection.
  // With `forHeadRequest`, and for 1xx/204/304, there is no body. Bytes past
  // the response stay buffered for the next call (pipelining). nullopt (see
  // error()) on timeout, malformed framing, or close before completion.
  std::optional<HttpResponse> readResponse(bool forHeadRequest = false,
                                           std::chrono::milliseconds timeout = kHttpTimeout);

  // Waits until the peer closes (end of stream or reset); bytes that arrive
  // meanwhile are kept in unread(). False on timeout or when not connected.
  bool waitClosed(std::chrono::milliseconds timeout = kHttpTimeout);

  // Received bytes not consumed by readResponse().
  const std::string& unread() const { return buffer_; }
  // True once end of stream (or a reset) has been seen from the peer.
  bool peerClosed() const { return peerClosed_; }
  // Why the last failing call failed.
  const std::string& error() const { return error_; }
  // The socket descriptor, or -1 when not connected.
  int fd() const { return fd_; }
  // Closes the socket (no-op when not connected) and drops buffered bytes.
  void close();

 private:
  enum class Fill { kData, kClosed, kFailed };
  Fill fill(std::chrono::steady_clock::time_point deadline);
  bool readUntil(std::string_view delimiter, size_t from, std::chrono::steady_clock::time_point deadline,
                 size_t& found);
  bool readAtLeast(size_t size, std::chrono::steady_clock::time_point deadline);
  bool readHead(HttpResponse& response, std::chrono::steady_clock::time_point deadline);
  bool readBody(HttpResponse& response, bool forHeadRequest, std::chrono::steady_clock::time_point deadline);
  bool readChunked(std::string& body, std::chrono::steady_clock::time_point deadline);
  bool readToClose(std::string& body, std::chrono::steady_clock::time_point deadline);
  bool fail(std::string message);

  int fd_ = -1;
  std::string buffer_;
  bool peerClosed_ = false;
  std::string error_;
};

// Connects each of clients to 127.0.0.1:port, with a receive buffer of 4 KiB
// set before connecting, and sends it request; each then neither reads nor sends more. They come
// atOnce at a time, each few once the server has read the ones before (at
// most waitBound for it), so that what a test measures is what stalled
// requests hold rather than how many come in at once. False, with a
// failure recorded, when that fails.
bool openStalledClients(std::vector<HttpConnection>& clients, int port, const std::string& request,
                        std::size_t atOnce, std::chrono::milliseconds waitBound);

// "METHOD target HTTP/1.1\r\n" + "Name: value\r\n" per header + "\r\n" + body.
// Adds nothing on its own (no Host, no Content-Length).
std::string formatRequest(std::string_view method, std::string_view target, const HeaderList& headers = {},
                          std::string_view body = {});

// One request on a fresh connection to 127.0.0.1:port with headers
// Host: 127.0.0.1:port, Connection: close, then `extraHeaders`, plus
// Content-Length when `body` is non-empty. HEAD is read without a body.
// On failure status is 0 and error says why.
HttpResponse request(int port, std::string_view method, std::string_view target, const HeaderList& extraHeaders = {},
                     std::string_view body = {}, std::chrono::milliseconds timeout = kHttpTimeout);

// request(port, "GET", target).
HttpResponse get(int port, std::string_view target, std::chrono::milliseconds timeout = kHttpTimeout);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (as %XX, upper-case hex).
std::string urlEncode(std::string_view bytes);

// "k1=v1&k2=v2" with keys and values urlEncode()d, in the given order.
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace corvane::testing
