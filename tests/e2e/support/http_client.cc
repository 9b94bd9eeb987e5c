/*
 * Speaks HTTP/1.1 over a non-blocking socket whose waits go through one poll helper against a
 * deadline. A connection is opened, raw request bytes are written, and a response is then cut out
 * of a receive buffer: first the head, then a body whose framing depends on the status and
 * headers. One routine appends received bytes to that buffer and the parsers erase what they
 * consume, so their order and exact lengths decide where the next response begins. A failing step
 * leaves its reason in the connection, and the one-shot request function copies it into a response
 * with status 0.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <gtest/gtest.h>

#include "support/process_status.h"

namespace corvane::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr size_t kReadChunk = 16384;
// 15 hexadecimal digits are at most 60 bits, so a chunk size plus the two bytes of its CRLF can't
// overflow a 64-bit size_t.
constexpr size_t kMaxChunkSizeDigits = 15;
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kBlanks = " \t";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string_view trimBlanks(std::string_view text) {
  // For "\t 12 " first is 2 and last is 3, which gives the 2 characters "12". Text of blanks alone
  // has no first and becomes empty.
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last + 1 - first);
}

// The ranges are plain ASCII, so no locale widens the set and a byte of 0x80 or more gets
// percent-encoded.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// poll() for `events` until `deadline`: 1 ready, 0 timed out, -1 error.
int pollUntil(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Recomputed on each turn, so that interrupting signals don't lengthen the wait. Rounding up
    // matters: 0.4 ms left becomes 1 ms, where 0 would make poll() return at once and report a
    // timeout early.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    pollfd ready{fd, events, 0};
    // A deadline already past is clamped to 0, which still reports a descriptor that is ready now;
    // a negative timeout would make poll() wait without end.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    // An error or hang-up on the descriptor also counts as ready; the caller learns of it from its
    // next call on the socket.
    return polled < 0 ? -1 : (polled == 0 ? 0 : 1);
  }
}

// Fills `addr` for a numeric IPv4/IPv6 `host`; returns its length, 0 if not numeric.
socklen_t makeAddress(std::string_view host, int port, sockaddr_storage& addr) {
  // inet_pton() needs a terminating null, which a string_view doesn't promise.
  const std::string text(host);
  addr = {};
  // A colon picks IPv6, as no dotted IPv4 address has one. A name such as "localhost" takes the
  // IPv4 branch and yields 0, because nothing is looked up.
  if (host.find(':') != std::string_view::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1 ? sizeof(sockaddr_in6) : 0;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1 ? sizeof(sockaddr_in) : 0;
}

// Splits "HTTP/1.1 404 Not Found" at the first space: the version is "HTTP/1.1", and the digits
// give 4 * 100 + 0 * 10 + 4 = 404. The response is partly filled when a later check fails.
bool parseStatusLine(std::string_view line, HttpResponse& response) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, 5) != "HTTP/") return false;
  response.version = std::string(line.substr(0, space));
  const std::string_view rest = line.substr(space + 1);
  // Exactly three digits: "2000" is refused because its fourth character isn't a space, while
  // "200" alone passes and gets an empty reason.
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
  if (!std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) return false;
  response.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  response.reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
  return true;
}

bool parseHeaderLine(std::string_view line, HttpResponse& response) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  // Refuses a blank before the colon, and also a continuation line that starts with a blank and
  // has a colon further on.
  if (name.find_first_of(kBlanks) != std::string_view::npos) return false;
  response.headers.emplace_back(std::string(name), std::string(trimBlanks(line.substr(colon + 1))));
  return true;
}

// True when the last transfer coding named in `values` is "chunked".
bool isChunked(const std::vector<std::string>& values) {
  // Header lines of the same name are read as one list in received order, and empty items are
  // skipped. "gzip, chunked" gives true and "chunked, gzip" false; with no values the text stays
  // empty and the answer is false.
  std::string_view last;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view coding = trimBlanks(rest.substr(0, comma));
      if (!coding.empty()) last = coding;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return equalsIgnoreCase(last, "chunked");
}

// The single Content-Length all `values` agree on; nullopt when malformed.
std::optional<size_t> contentLength(const std::vector<std::string>& values) {
  std::optional<size_t> length;
  for (const std::string& value : values) {
    size_t parsed = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole value must be digits: a sign, a blank or a comma stops the parse early, and a
    // number too large for size_t sets ec. So "12, 12" on one line is malformed, while two lines
    // of "12" agree on 12.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length;
}

bool hasNoBody(int status, bool forHeadRequest) {
  return forHeadRequest || (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// Repeated headers stay separate entries, which lets readBody() see two Content-Length lines that
// disagree.
std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

HttpConnection::~HttpConnection() { close(); }

// The source is left with -1, so its destructor doesn't close the descriptor that now belongs
// here.
HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      peerClosed_(std::exchange(other.peerClosed_, false)),
      error_(std::move(other.error_)) {}

HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept {
  // Without this check a self-move would close the connection and lose its buffer.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    peerClosed_ = std::exchange(other.peerClosed_, false);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Returns false so that a caller can report and return in one statement. Success doesn't clear the
// text, so it tells something only after a call has failed.
bool HttpConnection::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a repeated close() can't hit a descriptor number that the system has since
  // given to something else. The error text is kept on purpose of callers that close first and
  // then report.
  fd_ = -1;
  buffer_.clear();
  peerClosed_ = false;
}

bool HttpConnection::connect(int port, std::string_view host, milliseconds timeout, int receiveBuffer) {
  close();
  const std::string where = std::string(host) + " port " + std::to_string(port);
  sockaddr_storage addr;
  const socklen_t length = makeAddress(host, port, addr);
  if (length == 0 || port <= 0 || port > 65535) return fail("connect: bad address " + where);
  // Non-blocking, so that connect, send and recv return at once and the waiting is left to
  // pollUntil() with its deadline.
  fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    // EINPROGRESS is the usual result here, and after EINTR the connection attempt also goes on in
    // the background; both are awaited below.
    if (errno != EINPROGRESS && errno != EINTR) {
      // Saved first, because closing the socket may change errno.
      const int error = errno;
      close();
      return fail("connect to " + where + ": " + std::strerror(error));
    }
    const int ready = pollUntil(fd_, POLLOUT, Clock::now() + timeout);
    int error = ready == 0 ? ETIMEDOUT : errno;
    socklen_t errorSize = sizeof error;
    // A refused connection makes the socket ready too, so readiness isn't success. SO_ERROR holds
    // the outcome, 0 when connected, and replaces the errno value stored above.
    if (ready > 0 && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0) error = errno;
    if (ready <= 0 || error != 0) {
      close();
      return fail("connect to " + where + ": " + std::strerror(error));
    }
  }
  // Lets small writes leave at once instead of being held until earlier data is acknowledged. The
  // result is ignored, since only timing depends on it.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool HttpConnection::sendRaw(std::string_view bytes, milliseconds timeout) {
  if (fd_ < 0) return fail("sendRaw: not connected");
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // Sends first and polls when the socket's buffer is full. MSG_NOSIGNAL turns a write to a
    // closed peer into an EPIPE error; the SIGPIPE sent otherwise would by default end the test
    // process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // A send may take part of the bytes: when 60 of 100 are accepted, the loop goes on with the
      // other 40.
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::string("send: ") + std::strerror(errno));
    const int ready = pollUntil(fd_, POLLOUT, deadline);
    if (ready == 0) return fail("send: timed out with " + std::to_string(bytes.size()) + " bytes unsent");
    if (ready < 0) return fail(std::string("poll: ") + std::strerror(errno));
  }
  return true;
}

HttpConnection::Fill HttpConnection::fill(Clock::time_point deadline) {
  // Checked before anything else, so that after the peer's close the readers work from the buffer
  // alone and recv() isn't called again.
  if (peerClosed_) return Fill::kClosed;
  if (fd_ < 0) {
    fail("not connected");
    return Fill::kFailed;
  }
  char chunk[kReadChunk];
  while (true) {
    const int ready = pollUntil(fd_, POLLIN, deadline);
    if (ready == 0) {
      fail("timed out waiting for data (" + std::to_string(buffer_.size()) + " bytes unread)");
      return Fill::kFailed;
    }
    if (ready < 0) {
      fail(std::string("poll: ") + std::strerror(errno));
      return Fill::kFailed;
    }
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      return Fill::kData;
    }
    // Readiness can turn out to be false by the time of the read, so this polls again against the
    // same deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A reset counts as a close, not a failure: readToClose() and waitClosed() then end normally,
    // while the readers that still need bytes report an incomplete response.
    if (got == 0 || errno == ECONNRESET) {
      peerClosed_ = true;
      return Fill::kClosed;
    }
    fail(std::string("recv: ") + std::strerror(errno));
    return Fill::kFailed;
  }
}

bool HttpConnection::readUntil(std::string_view delimiter, size_t from, Clock::time_point deadline, size_t& found) {
  // Looks in the buffer before reading, so bytes left from an earlier response are used first. The
  // search starts again at `from` after each read, which finds a delimiter split between two
  // reads. `found` is an index into buffer_ and goes stale once the buffer is erased from.
  while ((found = buffer_.find(delimiter, from)) == std::string::npos) {
    const Fill filled = fill(deadline);
    if (filled == Fill::kFailed) return false;
    if (filled == Fill::kClosed) {
      return fail("peer closed with " + std::to_string(buffer_.size()) + " bytes of an incomplete response");
    }
  }
  return true;
}

// `size` is the total the buffer must hold, not a number of further bytes. Enough buffered data
// succeeds at once, even after the peer has closed.
bool HttpConnection::readAtLeast(size_t size, Clock::time_point deadline) {
  while (buffer_.size() < size) {
    const Fill filled = fill(deadline);
    if (filled == Fill::kFailed) return false;
    if (filled == Fill::kClosed) {
      return fail("peer closed after " + std::to_string(buffer_.size()) + " of " + std::to_string(size) +
                  " expected bytes");
    }
  }
  return true;
}

std::optional<HttpResponse> HttpConnection::readResponse(bool forHeadRequest, milliseconds timeout) {
  // One deadline covers head and body together. After a failure the buffer may stand in the middle
  // of a response, because the head is erased before the body is read.
  const auto deadline = Clock::now() + timeout;
  HttpResponse response;
  if (!readHead(response, deadline) || !readBody(response, forHeadRequest, deadline)) return std::nullopt;
  return response;
}

bool HttpConnection::readHead(HttpResponse& response, Clock::time_point deadline) {
  size_t end = 0;
  if (!readUntil(kHeadEnd, 0, deadline, end)) return false;
  // Keeps the CRLF of the last line, so that each search for a line's end below succeeds. For
  // "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n" end is 21: head gets 23 bytes, 25 are erased, and the loop
  // takes the line from 17 to 21 and stops at 23.
  const std::string head = buffer_.substr(0, end + kCrlf.size());
  buffer_.erase(0, end + kHeadEnd.size());
  size_t lineEnd = head.find(kCrlf);
  if (!parseStatusLine(std::string_view(head).substr(0, lineEnd), response)) {
    return fail("malformed status line: " + head.substr(0, lineEnd));
  }
  for (size_t start = lineEnd + kCrlf.size(); start < head.size(); start = lineEnd + kCrlf.size()) {
    lineEnd = head.find(kCrlf, start);
    const std::string_view line = std::string_view(head).substr(start, lineEnd - start);
    if (!parseHeaderLine(line, response)) return fail("malformed header line: " + std::string(line));
  }
  return true;
}

bool HttpConnection::readBody(HttpResponse& response, bool forHeadRequest, Clock::time_point deadline) {
  // Must come before the framing headers are looked at: an answer to HEAD, or a 304, may name a
  // Content-Length for a body that isn't sent, and waiting for it would time out.
  if (hasNoBody(response.status, forHeadRequest)) return true;
  if (isChunked(response.headerValues("Transfer-Encoding"))) return readChunked(response.body, deadline);
  const std::vector<std::string> lengths = response.headerValues("Content-Length");
  // A missing header is handled here because contentLength() gives nullopt for an empty list as
  // well, which would be reported as malformed.
  if (lengths.empty()) return readToClose(response.body, deadline);
  const std::optional<size_t> length = contentLength(lengths);
  if (!length) return fail("malformed or conflicting Content-Length");
  if (!readAtLeast(*length, deadline)) return false;
  response.body = buffer_.substr(0, *length);
  buffer_.erase(0, *length);
  return true;
}

// For "5;x=1\r\nhello\r\n0\r\n\r\n" the size line gives 5, 7 bytes are erased, 7 more are awaited,
// "hello" is appended and 7 are erased again. The size 0 then ends the loop, and the empty line
// after it ends the body.
bool HttpConnection::readChunked(std::string& body, Clock::time_point deadline) {
  while (true) {
    size_t lineEnd = 0;
    if (!readUntil(kCrlf, 0, deadline, lineEnd)) return false;
    const std::string line = buffer_.substr(0, lineEnd);
    // Drops a chunk extension after ';'. The view points into `line`, a copy, so erasing from the
    // buffer doesn't disturb it.
    const std::string_view sizeText = trimBlanks(std::string_view(line).substr(0, line.find(';')));
    size_t size = 0;
    auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    if (sizeText.empty() || sizeText.size() > kMaxChunkSizeDigits || ec != std::errc() ||
        end != sizeText.data() + sizeText.size()) {
      return fail("malformed chunk size line: " + line);
    }
    buffer_.erase(0, lineEnd + kCrlf.size());
    if (size == 0) break;
    // Waits for the data and its CRLF together, so the comparison and the copy below stay inside
    // the buffer.
    if (!readAtLeast(size + kCrlf.size(), deadline)) return false;
    if (buffer_.compare(size, kCrlf.size(), kCrlf) != 0) return fail("chunk data not followed by CRLF");
    body.append(buffer_, 0, size);
    buffer_.erase(0, size + kCrlf.size());
  }
  // Trailer section: skip header lines up to the empty line.
  for (size_t lineEnd = 0; readUntil(kCrlf, 0, deadline, lineEnd); buffer_.erase(0, lineEnd + kCrlf.size())) {
    // An empty line ends the trailers, and at once when there are none. It is erased here because
    // returning skips the loop's own erase.
    if (lineEnd == 0) {
      buffer_.erase(0, kCrlf.size());
      return true;
    }
  }
  // Reached when readUntil() has failed, which has already set the error.
  return false;
}

bool HttpConnection::readToClose(std::string& body, Clock::time_point deadline) {
  while (true) {
    const Fill filled = fill(deadline);
    if (filled == Fill::kFailed) return false;
    if (filled == Fill::kClosed) break;
  }
  // Without a length the whole buffer is the body. A moved-from string has unspecified content,
  // hence the clear() that follows.
  body = std::move(buffer_);
  buffer_.clear();
  return true;
}

bool HttpConnection::waitClosed(milliseconds timeout) {
  if (fd_ < 0) return fail("waitClosed: not connected");
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const Fill filled = fill(deadline);
    if (filled == Fill::kClosed) return true;
    if (filled == Fill::kFailed) return false;
  }
}

std::string formatRequest(std::string_view method, std::string_view target, const HeaderList& headers,
                          std::string_view body) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value).append(kCrlf);
  text.append(kCrlf).append(body);
  return text;
}

HttpResponse request(int port, std::string_view method, std::string_view target, const HeaderList& extraHeaders,
                     std::string_view body, milliseconds timeout) {
  HttpResponse failed;
  // Local, so the socket is closed on each way out of the function.
  HttpConnection connection;
  if (!connection.connect(port, "127.0.0.1", timeout)) {
    failed.error = connection.error();
    return failed;
  }
  HeaderList headers{{"Host", "127.0.0.1:" + std::to_string(port)}, {"Connection", "close"}};
  // Added after the defaults, not in place of them: an extra "Host" is sent as a second Host line.
  headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
  if (!body.empty()) headers.emplace_back("Content-Length", std::to_string(body.size()));
  if (!connection.sendRaw(formatRequest(method, target, headers, body), timeout)) {
    failed.error = connection.error();
    return failed;
  }
  std::optional<HttpResponse> response = connection.readResponse(method == "HEAD", timeout);
  if (!response) {
    failed.error = std::string(method) + " " + std::string(target) + ": " + connection.error();
    return failed;
  }
  return std::move(*response);
}

bool openStalledClients(std::vector<HttpConnection>& clients, int port, const std::string& request,
                        std::size_t atOnce, milliseconds waitBound) {
  // Works on the elements already in the vector, so the caller chooses the number of clients by
  // its size.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    HttpConnection& client = clients[i];
    if (!client.connect(port, "127.0.0.1", kHttpTimeout, 4096)) {
      ADD_FAILURE() << "client " << i << ": " << client.error();
      return false;
    }
    if (!client.sendRaw(request)) {
      ADD_FAILURE() << "client " << i << ": " << client.error();
      return false;
    }
    // With atOnce 50 this waits after clients 49 and 99; of 120 clients the last 20 are not waited
    // for. atOnce must be at least 1, as it is a divisor.
    if (i % atOnce == atOnce - 1 && !waitUntilReadAll(port, waitBound)) {
      ADD_FAILURE() << unreadOnPort(port) << " bytes unread";
      return false;
    }
  }
  return true;
}

HttpResponse get(int port, std::string_view target, milliseconds timeout) {
  return request(port, "GET", target, {}, {}, timeout);
}

std::string urlEncode(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    // char may be signed, and a negative value would give a bad index into kHex. As unsigned, 0xE9
    // splits into 14 and 9 and becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string text;
  for (const auto& [key, value] : pairs) {
    // Works for empty keys and values too, since a pair adds at least "=" and the text is then no
    // longer empty.
    if (!text.empty()) text.push_back('&');
    text.append(urlEncode(key)).append("=").append(urlEncode(value));
  }
  return text;
}

}  // namespace corvane::testing
