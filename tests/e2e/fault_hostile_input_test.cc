// Hostile requests: malformed, oversize and binary input on fresh
// connections. Each must get a sane answer (a 4xx, or a 200 with its JSON
// answer) or a close where no request was complete, never a crash or a hang,
// and the service must answer a normal request afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Applied to each send, read and wait separately, not to a whole case: the wait starts again after
// each answer, so an input that draws several answers may take longer than five seconds in total.
constexpr milliseconds kAnswerBound{5000};
// 1,048,576. Twice this is 2,097,152, the figure written out in the "Content-Length over 1 MiB"
// row, so the two have to change together.
constexpr std::size_t kMiB = 1 << 20;

// How a case ends on our side. kComplete: the bytes hold at least one whole
// request head, so an answer or a close must come without our help.
// kThenClose: the bytes may leave a request unfinished, so we close our
// sending side and the service must then finish and close.
enum class Ending { kComplete, kThenClose };

// One row of the table in hostileCases(). Rows are filled by position, so the order of the fields
// matters; the last two may be left out, and the row then demands an answer but looks for no
// particular text in it.
struct HostileCase {
  std::string name;
  // Called once, inside the send, so the large inputs that the lambdas build exist only while
  // their own case is being sent.
  std::function<std::string()> bytes;
  Ending ending;
  std::set<int> statuses;           // any answer must have one of these
  // Also set on rows whose head is whole but due for refusal, such as the 2 MiB target: judge()
  // then accepts a bare close in place of an error status.
  bool mayCloseUnanswered = false;  // true where no request is complete
  // Searched for in the first answer with status 200 or higher, so an interim 100 is passed over.
  // Empty turns the check off.
  std::string firstBodyHas = {};    // a part the first answer's body must hold
};

// GET target with a Host header; the head is complete.
std::string head(const std::string& target, const std::string& headers = "") {
  // Each header passed in must bring its own CRLF, because the last "\r\n" is the blank line that
  // ends the head. With "A: b" and no CRLF it would merely end that header, and the request would
  // stay unfinished.
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

// Adds no framing header of its own: how long the body is taken to be depends entirely on the
// caller's headers, which lets a row make the two disagree.
std::string post(const std::string& headers, const std::string& body) {
  return "POST /list_coins HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

// A line takes 7 bytes plus the digits of its number plus the value. 20,000 lines with 60-byte
// values make 1,428,890 bytes, over 1 MiB; 10,000 with 4-byte values make 148,890, well under it.
std::string manyHeaders(int count, std::size_t valueSize) {
  std::string headers;
  for (int i = 0; i < count; ++i) headers += "X-H" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
  return headers;
}

// The C++ standard fixes the output of mt19937 for a given seed, so a failing noise case can be
// repeated exactly from the seed in its row.
std::string randomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// 200 is absent, so a row with this set fails if the service serves the request. Neither this set
// nor kListedOrRefused holds 500, so an internal error is a failure for rows using them.
const std::set<int> kRefused = {400, 404, 405, 411, 413, 414, 431, 501, 505};
const std::set<int> kListed = {200};
// The union of the two sets above, kept by hand: a status added to kRefused has to be added here
// too.
const std::set<int> kListedOrRefused = {200, 400, 404, 405, 411, 413, 414, 431, 501, 505};
// Built by count because a NUL inside a plain literal would end the string there when it is
// converted to std::string. Rows splice it in with + instead.
const std::string kNul(1, '\0');
// The whole body, newline included. The rows that use it expect status 200: the request passes as
// HTTP and is then turned down by the application.
constexpr char kAbbreviationFailure[] =
    "{\"failure\":\"Abbreviation is not provided or not between 3 and 6 chars long!\"}\n";

// The sizes in the row names count the value or name alone. In the cookie rows "c=" belongs to the
// value, so 65,532 letters give 65,534 bytes; the three rows step across 65,535, the largest
// number 16 bits can hold. Rows run in this order against one service, which is restarted only if
// it dies.
std::vector<HostileCase> hostileCases() {
  // Turns a short fixed input into the function that HostileCase::bytes wants; the closure keeps
  // its own copy of the string and returns a copy of that.
  const auto constant = [](std::string bytes) { return [bytes] { return bytes; }; };
  return {
      // Oversize heads: over the 1 MiB limit they are refused, under it answered.
      {"2 MiB request target", [] { return head("/list_coins?" + std::string(2 * kMiB, 'a')); }, Ending::kComplete,
       kRefused, true},
      {"header line over 1 MiB", [] { return head("/list_coins", "X-Big: " + std::string(kMiB + 1024, 'b') + "\r\n"); },
       Ending::kComplete, kRefused, true},
      {"header block over 1 MiB of small headers", [] { return head("/list_coins", manyHeaders(20000, 60)); },
       Ending::kComplete, kRefused, true},
      {"10,000 small headers under 1 MiB", [] { return head("/list_coins", manyHeaders(10000, 4)); }, Ending::kComplete,
       kListedOrRefused},
      {"query of nearly 1 MiB", [] { return head("/view_coin?abrv=" + std::string(kMiB - 4096, 'q')); },
       Ending::kComplete, kListed, false, kAbbreviationFailure},
      {"query just over 1 MiB", [] { return head("/view_coin?abrv=" + std::string(kMiB + 1, 'q')); }, Ending::kComplete,
       kRefused, true},
      {"100 KiB method", [] { return std::string(100 * 1024, 'M') + " /list_coins HTTP/1.1\r\nHost: x\r\n\r\n"; },
       Ending::kComplete, kListedOrRefused},
      {"1 MiB header name", [] { return head("/list_coins", std::string(kMiB, 'N') + ": v\r\n"); }, Ending::kComplete,
       kRefused, true},

      // At the HTTP library's own limits: its field container takes 64 KiB a field.
      {"header value of 65,534 bytes", [] { return head("/list_coins", "Cookie: c=" + std::string(65532, 'a') + "\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"header value of 65,535 bytes", [] { return head("/list_coins", "Cookie: c=" + std::string(65533, 'a') + "\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"header value of 65,536 bytes", [] { return head("/list_coins", "Cookie: c=" + std::string(65534, 'a') + "\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"header name of 65,534 bytes", [] { return head("/list_coins", std::string(65534, 'N') + ": v\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"header name of 65,535 bytes", [] { return head("/list_coins", std::string(65535, 'N') + ": v\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"header name of 65,536 bytes", [] { return head("/list_coins", std::string(65536, 'N') + ": v\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"a dozen fields of 70 KB", [] { return head("/list_coins", manyHeaders(12, 70000)); }, Ending::kComplete, kListed,
       false, "{"},
      {"trailer field of 70 KB",
       [] { return post("Transfer-Encoding: chunked\r\n", "1\r\nx\r\n0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"chunk extension of 70 KB",
       [] { return post("Transfer-Encoding: chunked\r\n", "1;e=" + std::string(70000, 'e') + "\r\nx\r\n0\r\n\r\n"); },
       Ending::kComplete, kListed, false, "{"},
      {"trailers over 1 MiB", [] { return post("Transfer-Encoding: chunked\r\n", "0\r\n" + manyHeaders(20, 60000) + "\r\n"); },
       Ending::kComplete, {431}, true},
      {"chunk extension over 1 MiB",
       [] { return post("Transfer-Encoding: chunked\r\n", "1;e=" + std::string(kMiB, 'e') + "\r\nx\r\n0\r\n\r\n"); },
       Ending::kComplete, {431}, true},
      {"chunk-size line over 1 MiB",
       [] { return post("Transfer-Encoding: chunked\r\n", std::string(kMiB, '0') + "1\r\nx\r\n0\r\n\r\n"); },
       Ending::kComplete, {431}, true},
      {"request target of 1 MiB less its line", [] { return head("/list_coins?" + std::string(kMiB - 64, 'q')); },
       Ending::kComplete, kListed, false, "{"},
      {"HTTP/1.1 without Host", constant("GET /list_coins HTTP/1.1\r\n\r\n"), Ending::kComplete, {400}, true},
      {"HTTP/1.1 with two Host fields", constant("GET /list_coins HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n"),
       Ending::kComplete, {400}, true},
      {"HTTP/1.0 without Host", constant("GET /list_coins HTTP/1.0\r\n\r\n"), Ending::kComplete, kListed, false, "{"},

      // Broken request lines.
      {"NUL in the request line", constant("GET /list_coins" + kNul + "x HTTP/1.1\r\nHost: x\r\n\r\n"),
       Ending::kComplete, kRefused, true},
      {"control bytes in the target", constant("GET /list\x01\x1b[2J\x7f HTTP/1.1\r\nHost: x\r\n\r\n"),
       Ending::kComplete, kRefused, true},
      {"tab and CR inside the request line", constant("GET\t/list_coins\rHTTP/1.1\r\nHost: x\r\n\r\n"),
       Ending::kComplete, kRefused, true},
      {"doubled spaces in the request line", constant("GET  /list_coins  HTTP/1.1\r\nHost: x\r\n\r\n"),
       Ending::kComplete, kRefused, true},
      {"HTTP/0.9 request", constant("GET /list_coins\r\n\r\n"), Ending::kComplete, kRefused, true},
      {"unknown protocol version", constant("GET /list_coins HTTP/7.3\r\nHost: x\r\n\r\n"), Ending::kComplete,
       kListedOrRefused, true},
      {"not HTTP at all", constant("GET /list_coins FTP/1.1\r\nHost: x\r\n\r\n"), Ending::kComplete, kRefused, true},
      {"only an empty line", constant("\r\n\r\n"), Ending::kThenClose, kRefused, true},
      {"bare LF line ends", constant("GET /list_coins HTTP/1.1\nHost: x\n\n"), Ending::kThenClose, kListedOrRefused,
       true},
      {"target without a leading slash", constant(head("list_coins")), Ending::kComplete, kRefused, true},
      {"asterisk target", constant(head("*")), Ending::kComplete, kRefused, true},
      {"authority-form target", constant("CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: x\r\n\r\n"), Ending::kComplete,
       kRefused, true},

      // Bad header lines.
      {"header without a colon", constant(head("/list_coins", "NoColonHere\r\n")), Ending::kComplete, kRefused, true},
      {"blank before the colon", constant(head("/list_coins", "X-Name : v\r\n")), Ending::kComplete, kListedOrRefused,
       true},
      {"folded header line", constant(head("/list_coins", "X-Folded: a\r\n b\r\n")), Ending::kComplete,
       kListedOrRefused, true},
      {"NUL in a header value", constant(head("/list_coins", "X-Nul: a" + kNul + "b\r\n")), Ending::kComplete,
       kListedOrRefused, true},

      // Escapes and encodings in path and query.
      {"bad percent escape in the path", constant(head("/list%zzcoins")), Ending::kComplete, {400, 404}},
      {"cut percent escape at the end of the path", constant(head("/list_coins%4")), Ending::kComplete, {400, 404}},
      {"bad percent escapes in the query", constant(head("/view_coin?abrv=%zz&signature=%4")), Ending::kComplete,
       kListed, false, kAbbreviationFailure},
      {"invalid UTF-8 in the path", constant(head("/list_coins\xff\xfe\xc3")), Ending::kComplete, {400, 404}, true},
      {"escaped invalid UTF-8 in the path", constant(head("/list%FF%FEcoins")), Ending::kComplete, {400, 404}},
      {"escaped invalid UTF-8 in the query",
       constant(head("/create?abrv=%FF%FE%C3&metadata=%C3%28%E2%82&value=1&amt=1")), Ending::kComplete, kListed, false,
       "\"Abrv\":\"\\ufffd\\ufffd\\ufffd\""},
      {"raw invalid UTF-8 in the query",
       constant(head("/create?abrv=\xfe\xfd\xc0&metadata=\xed\xa0\x80&value=1&amt=1")), Ending::kComplete,
       kListedOrRefused, true},
      {"absolute-form target", constant(head("http://127.0.0.1/list_coins")), Ending::kComplete, kListed},
      {"absolute-form target without a path", constant(head("http://127.0.0.1")), Ending::kComplete, {400, 404}},
      {"absolute-form target with only a query",
       constant(head("http://127.0.0.1?abrv=ABC")),
       Ending::kComplete,
       {400, 404}},

      // Body framing.
      {"bad chunk size", constant(post("Transfer-Encoding: chunked\r\n", "zz\r\nhello\r\n0\r\n\r\n")),
       Ending::kComplete, kRefused, true},
      {"chunk size beyond 64 bits", constant(post("Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFFFFFF\r\nx\r\n")),
       Ending::kComplete, kRefused, true},
      {"missing final chunk, then close", constant(post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n")),
       Ending::kThenClose, kRefused, true},
      {"chunked body over 1 MiB",
       [] {
         // Chunk sizes are hexadecimal, so 200000 announces 2,097,152 bytes, exactly the 0x200000
         // letters that follow. The row expects 200: a body may pass 1 MiB, whereas a head that
         // does is refused.
         return post("Transfer-Encoding: chunked\r\n", "200000\r\n" + std::string(0x200000, 'c') + "\r\n0\r\n\r\n");
       },
       Ending::kComplete, kListed, false, "{"},
      {"Content-Length larger than sent, then close", constant(post("Content-Length: 100\r\n", "short")),
       Ending::kThenClose, kRefused, true},
      {"Content-Length smaller than sent, garbage follows",
       constant(post("Content-Length: 3\r\n", "abcGARBAGE\x01\x02\r\n\r\n")), Ending::kComplete, kListedOrRefused,
       false, "{"},
      {"two different Content-Length headers", constant(post("Content-Length: 3\r\nContent-Length: 5\r\n", "abcde")),
       Ending::kComplete, kRefused, true},
      {"Content-Length and chunked together",
       constant(post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n")), Ending::kComplete, {400},
       true},
      {"negative Content-Length", constant(post("Content-Length: -1\r\n", "")), Ending::kComplete, kRefused, true},
      {"Content-Length beyond 64 bits", constant(post("Content-Length: 99999999999999999999999\r\n", "x")),
       Ending::kComplete, kRefused, true},
      {"Content-Length over 1 MiB, body sent",
       [] { return post("Content-Length: 2097152\r\n", std::string(2 * kMiB, 'b')); }, Ending::kComplete, kListed,
       false, "{"},
      {"Expect 100-continue with its body",
       constant(post("Expect: 100-continue\r\nContent-Length: 5\r\n", "hello")),
       Ending::kComplete,
       {100, 200},
       false,
       "{"},
      {"garbage pipelined after a good request", constant(head("/list_coins") + "\x01\x02\x03 garbage\r\n\r\n"),
       Ending::kComplete, kListedOrRefused, false, "{"},
      {"good requests pipelined after garbage", constant("\x16\x03\x01\x02" + kNul + "\r\n\r\n" + head("/list_coins")),
       Ending::kComplete, kRefused, true},

      // Binary noise.
      {"random bytes, seed 1", [] { return randomBytes(1, 64 * 1024); }, Ending::kThenClose, kRefused, true},
      {"random bytes, seed 2", [] { return randomBytes(2, 4 * 1024); }, Ending::kThenClose, kRefused, true},
      {"random bytes, seed 3", [] { return randomBytes(3, 1 * kMiB); }, Ending::kThenClose, kRefused, true},
      {"random bytes after a request line", [] { return "GET /list_coins HTTP/1.1\r\n" + randomBytes(4, 8192); },
       Ending::kThenClose, kRefused, true},
  };
}

// What one connection got: its answers, and whether the service closed it.
struct Exchange {
  // In order of arrival, with interim answers such as 100 included.
  std::vector<HttpResponse> answers;
  // Only describe() reads this; judge() goes by the answers and the problem text.
  bool closed = false;
  std::string problem;  // empty when the service behaved within bounds
};

// Reads answers until the service closes; with kComplete, the first answer
// (or the close) must come while our side is still open.
Exchange exchange(int port, const HostileCase& hostile) {
  Exchange result;
  // A new connection for each case, so bytes left over from one input cannot end up in front of
  // the next.
  HttpConnection connection;
  if (!connection.connect(port)) {
    result.problem = "connect: " + connection.error();
    return result;
  }
  // A refusal can come, and the connection close, before all bytes are sent.
  connection.sendRaw(hostile.bytes(), kAnswerBound);
  bool sending = true;
  // Shutting down only the sending side signals end of input to the service while we can still
  // read its answer. Without it, the service could rightly go on waiting for the rest of an
  // unfinished request.
  if (hostile.ending == Ending::kThenClose) {
    ::shutdown(connection.fd(), SHUT_WR);
    sending = false;
  }
  // Left only through a return: on a close, a broken answer or a timeout. Answers are gathered
  // until then, because pipelined input can draw more than one.
  while (true) {
    std::optional<HttpResponse> answer = connection.readResponse(false, kAnswerBound);
    if (answer) {
      result.answers.push_back(std::move(*answer));
      // A status below 200 is interim and the real answer is still due: after a 100 our side stays
      // open, after the 200 it is closed. Without this step a service that keeps the connection
      // alive would wait for another request, and the next read would run out of time.
      if (sending && result.answers.back().status >= 200) {
        ::shutdown(connection.fd(), SHUT_WR);
        sending = false;
      }
      continue;
    }
    // Tested before the error text, since an ordinary close also makes readResponse() come back
    // empty.
    if (connection.peerClosed()) {
      result.closed = true;
      // Bytes left over at the close are the start of an answer that never became whole.
      if (!connection.unread().empty()) {
        result.problem = "closed in the middle of an answer: " + connection.error();
      }
      return result;
    }
    // rfind with position 0 is a "starts with" test, so this relies on the client's timeout errors
    // beginning with "timed out". It catches any failure once our side has closed, and failures
    // other than a timeout before that.
    if (!sending || connection.error().rfind("timed out", 0) != 0) {
      result.problem = (sending ? "" : "no close after our side closed: ") + connection.error();
      return result;
    }
    // What remains is a timeout with our side still open. No final answer can have come by now,
    // since one would have cleared sending; at most an interim one has.
    result.problem = "hung: neither an answer nor a close to a complete request: " + connection.error();
    return result;
  }
}

// Why the exchange is not a sane reaction to the case; empty when it is.
std::string judge(const HostileCase& hostile, const Exchange& got) {
  // A transport problem outweighs acceptable statuses: a 400 followed by a connection that stays
  // open still fails.
  if (!got.problem.empty()) return got.problem;
  if (got.answers.empty() && !hostile.mayCloseUnanswered) return "closed without answering a complete request";
  for (const HttpResponse& answer : got.answers) {
    // Interim answers are checked as well, which is why the Expect row lists 100 beside 200.
    if (hostile.statuses.count(answer.status) == 0) {
      return "status " + std::to_string(answer.status) + " " + answer.reason + ": " + answer.body.substr(0, 200);
    }
    if (answer.status != 200) continue;
    // Checks the outline only and does not parse. The shortest body that passes is "{}\n", three
    // bytes; testing the size first keeps front() and the subtraction from being applied to a body
    // too short for them.
    const bool json = answer.header("Content-Type") == "application/json" && answer.body.size() >= 3 &&
                      answer.body.front() == '{' && answer.body.substr(answer.body.size() - 2) == "}\n";
    if (!json) return "a 200 that is no JSON answer: " + answer.body.substr(0, 200);
  }
  if (!hostile.firstBodyHas.empty()) {
    const HttpResponse* first = nullptr;
    for (const HttpResponse& answer : got.answers) {
      if (answer.status >= 200) {
        first = &answer;
        break;
      }
    }
    // Null when there was no final answer, which also fails a row that names a text.
    if (first == nullptr || first->body.find(hostile.firstBodyHas) == std::string::npos) {
      return "first answer lacks " + hostile.firstBodyHas + ": " + (first ? first->body.substr(0, 200) : "none");
    }
  }
  return {};
}

std::string describe(const Exchange& got) {
  // Gives for example "2 answer(s): 100 200, then closed".
  std::string text = std::to_string(got.answers.size()) + " answer(s):";
  for (const HttpResponse& answer : got.answers) text += " " + std::to_string(answer.status);
  return text + (got.closed ? ", then closed" : ", left open");
}

class FaultHostileInputTest : public MarketTest {};

// Failures are recorded without stopping, so one run reports on the whole table. Since the service
// lives on from row to row, harm that builds up over several inputs can show as well.
TEST_F(FaultHostileInputTest, EveryHostileRequestGetsASaneReactionAndServiceGoesOn) {
  // One row can raise both deaths and faults, when the service dies and its reaction was wrong
  // too.
  int tried = 0, deaths = 0, faults = 0;
  for (const HostileCase& hostile : hostileCases()) {
    SCOPED_TRACE(hostile.name);
    ++tried;
    const Exchange got = exchange(port(), hostile);
    const std::string problem = judge(hostile, got);
    std::printf("[case] %s: %s\n", hostile.name.c_str(), describe(got).c_str());
    if (!problem.empty()) {
      ++faults;
      ADD_FAILURE() << hostile.name << ": " << problem << " (" << describe(got) << ")";
    }
    // Checked before the normal request, which would otherwise report a dead service as a mere
    // connection error. After a restart that request is skipped, as it would say nothing about
    // this input.
    if (!server_->isRunning()) {
      ++deaths;
      ADD_FAILURE() << hostile.name << ": the service died, exit "
                    << server_->waitForExit(milliseconds(0)).value_or(999);
      startServer();
      continue;
    }
    // Shows that the input did not harm service for others, even if its own reaction was
    // acceptable.
    const HttpResponse after = get(port(), "/list_coins", kAnswerBound);
    EXPECT_EQ(after.status, 200) << "after " << hostile.name << ": " << after.error;
  }
  // The last figure counts judge()'s complaints only. A failed normal request afterwards fails the
  // test without being counted here.
  std::printf("[figure] hostile inputs tried: %d, deaths: %d, insane reactions: %d\n", tried, deaths, faults);
}

// A body that is itself a request must never be read as one: each framing
// that another server could read differently is refused with 400 and closed.
TEST_F(FaultHostileInputTest, AmbiguousFramingIsRefusedAndItsBodyNeverRun) {
  // A whole request with a lasting effect: if the service ever ran it, the user name would be
  // taken, and the end of this test would notice.
  const std::string smuggled = "GET /register_user?username=smuggled&password=p HTTP/1.1\r\nHost: x\r\n\r\n";
  // The exact length of the smuggled text, 69 bytes, so a reader that goes by Content-Length would
  // swallow it whole as a body.
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  // The same text as one proper chunk: 69 is 45 in hexadecimal, giving "45\r\n", the text, its
  // CRLF and the final zero chunk, 80 bytes in all.
  const std::string chunk = [&] {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", smuggled.size());
    return std::string(size) + smuggled + "\r\n0\r\n\r\n";
  }();
  struct Form {
    const char* name;
    std::string headers;
    std::string body;
  };
  // The first five forms send the text bare, so a server that disregards the coding and assumes no
  // body would read it as the next request. The last three send it chunked: one reader ends the
  // body after 80 bytes, another after 69 or at once, depending on which header it obeys.
  const Form forms[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", smuggled},
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", smuggled},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", smuggled},
      {"chunked, then a second gzip field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", smuggled},
      {"gzip with Content-Length", "Transfer-Encoding: gzip\r\n" + length, smuggled},
      {"chunked with Content-Length", "Transfer-Encoding: chunked\r\n" + length, chunk},
      {"Content-Length with chunked", length + "Transfer-Encoding: chunked\r\n", chunk},
      {"chunked with Content-Length 0", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", chunk},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    HttpConnection connection;
    // The ASSERT lines end the whole test, so later forms and the final registration check do not
    // run after one of them fails.
    ASSERT_TRUE(connection.connect(port())) << connection.error();
    ASSERT_TRUE(connection.sendRaw(post(form.headers, form.body))) << connection.error();
    // Our sending side stays open from here on, so the close awaited below has to be the service's
    // own decision.
    const auto answer = connection.readResponse(false, kAnswerBound);
    ASSERT_TRUE(answer) << connection.error();
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->header("Connection").value_or(""), "close");
    // Waiting for the close comes first: until then a second answer could still be on its way, and
    // finding nothing unread would prove little.
    EXPECT_TRUE(connection.waitClosed(kAnswerBound)) << connection.error();
    EXPECT_EQ(connection.unread(), "") << "a second answer came";
  }
  // Registers the very name the smuggled request would have used. The service reports refusals
  // under "failure", so its absence means the name was still free.
  const HttpResponse registered = get(port(), "/register_user?username=smuggled&password=p", kAnswerBound);
  EXPECT_EQ(registered.body.find("failure"), std::string::npos) << "the smuggled request ran: " << registered.body;
}

}  // namespace
}  // namespace corvane::testing
