// End-to-end tests of the HTTP framing around the handlers: versions and
// keep-alive, pipelining, IPv6 loopback, and how large headers, bodies and
// queries are taken.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// Drives the service with request text sent over a socket and checks the status, the body and
// whether the connection closes or stays usable. Tests open their connection through connect, send
// with sendRaw or exchange, and read with readResponse, so answers on one connection have to be
// read in the order the requests were sent. Coins created in a test stay in its market, which is
// why a later listing can prove what the service did with earlier bytes. The size tests scale
// their input from the constant below.
constexpr std::size_t kMiB = 1 << 20;

// True when this machine lets a socket bind the IPv6 loopback address.
bool hasIpv6Loopback() {
  // Creating the socket is not enough as a probe: a kernel may support the family while no ::1
  // address is configured, and only the bind shows that.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port stays 0 from the zeroed address, so the system picks a free one and the probe can't
  // collide with a port already in use.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

enum class Framing { kContentLength, kChunked };

const char* framingName(Framing framing) {
  return framing == Framing::kContentLength ? "Content-Length" : "chunked";
}

// A POST request for target carrying body in the given framing.
std::string postWithBody(std::string_view target, std::string_view body, Framing framing) {
  HeaderList headers{{"Host", "127.0.0.1"}};
  if (framing == Framing::kContentLength) {
    // The length has to equal the bytes that follow exactly, as the next request on the same
    // connection starts right after them.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    return formatRequest("POST", target, headers, body);
  }
  headers.emplace_back("Transfer-Encoding", "chunked");
  char size[32];
  // The whole body goes out as one chunk, whose size line is hexadecimal: 2 MiB gives
  // "200000\r\n". A 64-bit size needs at most 16 digits, so with the line end and terminator it
  // fits the buffer.
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  // A line end closes the chunk, then a zero-size chunk and an empty line end the body. Without
  // them the reader would keep waiting for more chunks.
  return formatRequest("POST", target, headers, std::string(size) + std::string(body) + "\r\n0\r\n\r\n");
}

std::string createTarget(std::string_view abrv) {
  // The abbreviation is the only part that varies; value 1 and amount 1 are what the pipelining
  // test expects to find in its listing.
  return "/create?" + query({{"abrv", abrv}, {"metadata", "m"}, {"value", "1"}, {"amt", "1"}});
}

class HttpProtocolTest : public MarketTest {
 protected:
  // Opens a connection to the service, failing the test when it can't.
  void connect(HttpConnection& connection, std::string_view host = "127.0.0.1") {
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // line.
    ASSERT_TRUE(connection.connect(port(), host)) << connection.error();
  }

  // Sends one request on connection and returns its answer (status 0 when none came).
  HttpResponse exchange(HttpConnection& connection, std::string_view requestText) {
    HttpResponse none;
    if (!connection.sendRaw(requestText)) {
      none.error = connection.error();
      return none;
    }
    auto response = connection.readResponse();
    // The connection's error text travels in the placeholder response, so the caller's status
    // check can print why nothing came.
    if (!response) none.error = connection.error();
    return response.value_or(none);
  }

  // After a refused or oversize request: a fresh connection is still served.
  void expectStillServing() {
    const HttpResponse response = get(port(), "/list_coins");
    EXPECT_EQ(response.status, 200) << response.error;
  }

  const HeaderList host_{{"Host", "127.0.0.1"}};
};

TEST_F(HttpProtocolTest, Http10RequestIsAnsweredThenClosed) {
  HttpConnection connection;
  connect(connection);
  // HTTP/1.0 does not require a Host header, so leaving it out still gets 200 here. The same
  // omission in HTTP/1.1 is the 400 case of EveryAnswerCarriesTheDate.
  const HttpResponse response = exchange(connection, "GET /list_coins HTTP/1.0\r\n\r\n");
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, "{}\n");
  EXPECT_TRUE(connection.waitClosed()) << connection.error();
}

TEST_F(HttpProtocolTest, Http10KeepAliveKeepsTheConnectionOpen) {
  HttpConnection connection;
  connect(connection);
  constexpr std::string_view kRequest = "GET /list_coins HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  // The second and third rounds can succeed only if the connection survived the one before,
  // because exchange never reconnects.
  for (int i = 0; i < 3; ++i) {
    const HttpResponse response = exchange(connection, kRequest);
    EXPECT_EQ(response.status, 200) << "request " << i << ": " << response.error;
    EXPECT_EQ(response.body, "{}\n") << "request " << i;
  }
}

// Framing another server could read otherwise: the request is answered (or
// refused), the connection closes, and what the client sent behind it is never run.
TEST_F(HttpProtocolTest, DoubtfulFramingIsAnsweredThenClosed) {
  const std::string behind = formatRequest("GET", createTarget("BHD"), host_);
  struct FramingCase {
    const char* name;
    std::string request;
    int status;
  };
  const FramingCase cases[] = {
      {"HTTP/1.0 keep-alive with Transfer-Encoding",
       "POST /list_coins HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200},
      {"Host with two values", "GET /list_coins HTTP/1.1\r\nHost: x, y\r\n\r\n", 400},
      {"two Host fields in HTTP/1.0", "GET /list_coins HTTP/1.0\r\nConnection: keep-alive\r\nHost: x\r\nHost: y\r\n\r\n",
       400},
  };
  for (const FramingCase& framing : cases) {
    SCOPED_TRACE(framing.name);
    HttpConnection connection;
    connect(connection);
    const HttpResponse response = exchange(connection, framing.request + behind);
    EXPECT_EQ(response.status, framing.status) << response.error;
    EXPECT_EQ(response.headerValues("Connection"), std::vector<std::string>{"close"});
    EXPECT_TRUE(connection.waitClosed()) << connection.error();
  }
  EXPECT_EQ(answer("/view_coin", query({{"abrv", "BHD"}, {"signature", "0000000000000000"}})),
            failureBody("Coin is not in our system!"));
}

TEST_F(HttpProtocolTest, Http11ConnectionServesSeveralRequests) {
  HttpConnection connection;
  connect(connection);
  for (std::string_view abrv : {"AAA", "BBB", "CCC"}) {
    const HttpResponse response = exchange(connection, formatRequest("GET", createTarget(abrv), host_));
    EXPECT_EQ(response.status, 200) << abrv << ": " << response.error;
    EXPECT_EQ(stringMember(response.body, "Abrv").value_or(""), abrv) << response.body;
  }
  const HttpResponse listing = exchange(connection, formatRequest("GET", "/list_coins", host_));
  // The quotes and the trailing colon make the search match a member's key; the same text as an
  // "Abrv" value is not followed by a colon.
  for (std::string_view abrv : {"\"AAA\":", "\"BBB\":", "\"CCC\":"}) {
    EXPECT_NE(listing.body.find(abrv), std::string::npos) << listing.body;
  }
}

TEST_F(HttpProtocolTest, PipelinedRequestsAreAnsweredInOrder) {
  HttpConnection connection;
  connect(connection);
  // All three requests leave in one send before any answer is read. Creating AAA twice makes the
  // order visible: the first must succeed, the second must be refused as a duplicate, and the
  // listing must already hold the coin.
  ASSERT_TRUE(connection.sendRaw(formatRequest("GET", createTarget("AAA"), host_) +
                                 formatRequest("GET", createTarget("AAA"), host_) +
                                 formatRequest("GET", "/list_coins", host_)))
      << connection.error();
  const auto first = connection.readResponse();
  const auto second = connection.readResponse();
  const auto third = connection.readResponse();
  ASSERT_TRUE(first && second && third) << connection.error();
  EXPECT_EQ(stringMember(first->body, "Abrv").value_or(""), "AAA") << first->body;
  EXPECT_EQ(second->body, failureBody("Coin is already in our system! Please use the update feature instead."));
  // rfind with position 0 tests only the start of the body. The prefix stops after the amount, so
  // what follows it is not checked.
  EXPECT_EQ(third->body.rfind("{\"AAA\":{\"Abrv\":\"AAA\",\"Value\":1,\"Amount\":1,", 0), 0u) << third->body;
}

TEST_F(HttpProtocolTest, Ipv6LoopbackIsServed) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  HttpConnection connection;
  connect(connection, "::1");
  const HttpResponse response = exchange(connection, formatRequest("GET", createTarget("SIX"), host_));
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(stringMember(response.body, "Abrv").value_or(""), "SIX") << response.body;
  // Both address families reach the same market.
  EXPECT_NE(answer("/list_coins").find("\"SIX\":"), std::string::npos);
}

TEST_F(HttpProtocolTest, HeaderBlockOverOneMebibyteIsRefusedAndClosed) {
  HttpConnection connection;
  connect(connection);
  // The filler alone is 1024 bytes over one mebibyte, so the block is too large however little the
  // request line and other headers add.
  const std::string huge(kMiB + 1024, 'a');
  // The service may stop reading once the limit is passed, so a failed send is no fault.
  connection.sendRaw(formatRequest("GET", "/list_coins", {{"Host", "127.0.0.1"}, {"X-Filler", huge}}));
  const auto response = connection.readResponse();
  ASSERT_TRUE(response) << connection.error();
  // Any 4xx status passes here; the exact code, 431, is checked by EveryAnswerCarriesTheDate.
  EXPECT_GE(response->status, 400);
  EXPECT_LT(response->status, 500);
  EXPECT_TRUE(connection.waitClosed()) << connection.error();
  expectStillServing();
}

TEST_F(HttpProtocolTest, BodyIsConsumedAndTheConnectionStaysUsable) {
  // A body made of request text: read as requests, it would create the coin BAD.
  const std::string fakeRequest = formatRequest("GET", createTarget("BAD"), host_);
  // Whole requests are appended until the body reaches 102,400 bytes, so it can end slightly above
  // that, still far below the size that makes the service close the connection.
  std::string body;
  while (body.size() < 100 * 1024) body += fakeRequest;
  HttpConnection connection;
  connect(connection);
  // Both framings share one connection, so the chunked request is answered properly only if the
  // first body was consumed to its exact end. The listing afterwards checks the same for the
  // chunked body.
  for (const auto& [framing, abrv] : {std::pair{Framing::kContentLength, "LEN"}, std::pair{Framing::kChunked, "CHK"}}) {
    SCOPED_TRACE(framingName(framing));
    const HttpResponse created = exchange(connection, postWithBody(createTarget(abrv), body, framing));
    EXPECT_EQ(created.status, 200) << created.error;
    EXPECT_EQ(stringMember(created.body, "Abrv").value_or(""), abrv) << created.body;
  }
  const HttpResponse listing = exchange(connection, formatRequest("GET", "/list_coins", host_));
  EXPECT_EQ(listing.status, 200) << listing.error;
  EXPECT_NE(listing.body.find("\"LEN\":"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("\"CHK\":"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("\"BAD\":"), std::string::npos) << listing.body;
}

TEST_F(HttpProtocolTest, BodyOverOneMebibyteIsAnsweredThenClosed) {
  const std::string body(2 * kMiB, 'x');
  for (const Framing framing : {Framing::kContentLength, Framing::kChunked}) {
    SCOPED_TRACE(framingName(framing));
    // Each framing needs its own connection, since the service is expected to close it after
    // answering.
    HttpConnection connection;
    connect(connection);
    // The service closes after its answer, possibly before all of the body is sent.
    connection.sendRaw(postWithBody("/list_coins", body, framing));
    const auto response = connection.readResponse();
    ASSERT_TRUE(response) << connection.error();
    // The oversize body does not turn into an error: the listing is answered as usual, and only
    // the connection is given up.
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}\n");
    EXPECT_TRUE(connection.waitClosed()) << connection.error();
    expectStillServing();
  }
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for the given time.
std::string imfFixdate(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // Fixed English names keep the text independent of the locale. The tables start at Sunday and
  // January because tm_wday and tm_mon count from 0 there.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // tm_year counts from 1900, so 94 prints as 1994. The result is 29 characters for a four-digit
  // year.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

TEST_F(HttpProtocolTest, EveryAnswerCarriesTheDate) {
  struct DateCase {
    const char* name;
    std::string request;
    int status;
  };
  // The redirect case doubles the leading slash, and the bad request is HTTP/1.1 without Host. In
  // the last case the filler value is exactly one mebibyte, so the rest of the head takes it over
  // the limit.
  const DateCase cases[] = {
      {"a handler's answer", formatRequest("GET", "/list_coins", host_), 200},
      {"HEAD", formatRequest("HEAD", "/list_coins", host_), 200},
      {"HTTP/1.0", "GET /list_coins HTTP/1.0\r\n\r\n", 200},
      {"redirect", formatRequest("GET", "//list_coins", host_), 301},
      {"not found", formatRequest("GET", "/nope", host_), 404},
      {"bad request", "GET /list_coins HTTP/1.1\r\n\r\n", 400},
      {"head too large", formatRequest("GET", "/list_coins", {{"Host", "x"}, {"X", std::string(kMiB, 'x')}}), 431},
  };
  for (const DateCase& date : cases) {
    SCOPED_TRACE(date.name);
    HttpConnection connection;
    connect(connection);
    // The clock is read on both sides of the exchange, because the second may change between
    // sending and answering; either reading may match the header.
    const std::time_t before = std::time(nullptr);
    connection.sendRaw(date.request);
    // The argument is true only for the HEAD case, whose answer carries no body even if its
    // headers announce a length.
    const auto response = connection.readResponse(date.request.rfind("HEAD", 0) == 0);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(response) << connection.error();
    EXPECT_EQ(response->status, date.status);
    const std::vector<std::string> dates = response->headerValues("Date");
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_TRUE(dates[0] == imfFixdate(before) || dates[0] == imfFixdate(after)) << dates[0];
  }
}

TEST_F(HttpProtocolTest, LongQueryIsAccepted) {
  // At 512,000 bytes the query stays within the one-mebibyte limit on the request head.
  const std::string metadata(500 * 1024, 'q');
  const std::string body =
      answer("/create", query({{"abrv", "LNG"}, {"metadata", metadata}, {"value", "1"}, {"amt", "1"}}));
  // Only the first 100 characters of the metadata come back, so a long query is accepted but not
  // kept whole. The failure text is cut to 200 characters to stay readable.
  EXPECT_EQ(stringMember(body, "Metadata").value_or(""), metadata.substr(0, 100)) << body.substr(0, 200);
}

}  // namespace
}  // namespace corvane::testing
