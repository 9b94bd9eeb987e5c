// The answer head: status line, Date, the handler's fields in order, then the
// framing fields that the version and keep-alive call for.
#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Passed to the writer as an input, so the expected heads can be compared byte for byte whatever
// the clock says.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// One row of the table: the inputs of a head and the exact bytes it must produce, including the
// blank line that ends it.
struct HeadCase {
  const char* name;
  // Major and minor digits together: 11 is written as HTTP/1.1, 10 as HTTP/1.0.
  unsigned version;
  int status;
  const char* reason;
  // Only the number reaches the head, as Content-Length, so the 10485760 case needs no such body
  // in memory.
  std::size_t bodySize;
  // Of the four combinations, only 1.1 kept alive expects no Connection field; 1.0 kept alive must
  // say keep-alive, and both closing cases say close.
  bool keepAlive;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string expected;
};

TEST(AnswerHead, WritesEachFormExactly) {
  const std::string date = "Date: " + std::string(kDate) + "\r\n";
  const std::string longValue(300000, 'L');
  const std::vector<HeadCase> cases = {
      {"1.1 kept alive", 11, 200, "OK", 2, true, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
       "HTTP/1.1 200 OK\r\n" + date +
           "Content-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\n"},
      {"1.1 closing", 11, 400, "Bad Request", 0, false, {},
       "HTTP/1.1 400 Bad Request\r\n" + date + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {"1.0 kept alive", 10, 404, "Not Found", 15, true, {},
       "HTTP/1.0 404 Not Found\r\n" + date + "Content-Length: 15\r\nConnection: keep-alive\r\n\r\n"},
      {"1.0 closing", 10, 200, "OK", 1, false, {},
       "HTTP/1.0 200 OK\r\n" + date + "Content-Length: 1\r\nConnection: close\r\n\r\n"},
      {"fields in the order set, a long one whole", 11, 301, "Moved Permanently", 10485760, true,
       {{"Location", longValue}, {"Content-Type", "text/plain"}},
       "HTTP/1.1 301 Moved Permanently\r\n" + date + "Location: " + longValue +
           "\r\nContent-Type: text/plain\r\nContent-Length: 10485760\r\n\r\n"},
  };
  for (const HeadCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Built anew for each case, so no field carries over into the next head.
    HeaderFields fields;
    for (const auto& [name, value] : test.fields) fields.set(name, value);
    // Starts non-empty so that the comparison fails if the writer appends to the string instead of
    // replacing its contents.
    std::string out = "left over from the last answer";
    writeAnswerHead({test.version, test.status, test.reason, kDate, fields, test.bodySize, test.keepAlive}, out);
    EXPECT_EQ(out, test.expected);
  }
}

TEST(AnswerHead, ABodyUntilTheConnectionClosesHasNoLength) {
  HeaderFields fields;
  fields.set("Content-Type", "text/event-stream");
  const std::string date = "Date: " + std::string(kDate) + "\r\n";
  for (const unsigned version : {10u, 11u}) {
    SCOPED_TRACE(version);
    std::string out;
    // The last true, left out in the table test, marks a body that ends with the connection. It
    // overrides the keepAlive true before it: both versions expect Connection: close, and the size
    // 0 must not appear as Content-Length: 0.
    writeAnswerHead({version, 200, "OK", kDate, fields, 0, true, true}, out);
    EXPECT_EQ(out, std::string(version == 10 ? "HTTP/1.0" : "HTTP/1.1") + " 200 OK\r\n" + date +
                       "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n");
  }
}

}  // namespace
}  // namespace corvane
