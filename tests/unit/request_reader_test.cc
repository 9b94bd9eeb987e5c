// Reading requests: statuses at the edges of the head limit and of the HTTP
// library's own limits, the framing and Host rules, and byte-by-byte input.
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// Builds whole requests as byte strings, feeds them to a RequestReader and checks the status it
// ends in and what it has kept. One helper plays the connection: it holds the pending bytes,
// removes those the reader reports as used and goes on past a finished head, so its callers see
// only the final status. A large table runs through it in several piece sizes with the default
// options, and later tests set their own limits or have fields and body kept. A reader handles one
// request at a time and is reset before it reads another.
constexpr std::size_t kKiB = 1024;

// Each field passed in must bring its own line end; the last one added here is the blank line that
// closes the head.
std::string get(const std::string& headers) { return "GET /list_coins HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"; }

// The body must be complete in itself, with the last chunk of size 0 and the blank line after it,
// or the reader goes on waiting.
std::string chunked(const std::string& body) {
  return "POST /list_coins HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body;
}

// The names differ by their number, so no field is a repeat of another. With a one-digit number a
// field takes valueSize + 8 bytes: four for the name, two for the colon and space, two for the
// line end.
std::string fields(int count, std::size_t valueSize) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "X-F" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
  return text;
}

// Feeds bytes in pieces of at most step bytes, as a connection would, keeping
// unused bytes; returns the first status other than kNeedMore and kHeaderDone.
ReadStatus readAll(RequestReader& reader, const std::string& bytes, std::size_t step) {
  // Bytes the reader has not used stay here and are offered again in front of the next piece.
  std::string pending;
  std::size_t offered = 0;
  for (;;) {
    const std::size_t take = std::min(step, bytes.size() - offered);
    pending.append(bytes, offered, take);
    offered += take;
    ReadStatus status;
    // The reader stops once at the end of the head, when body bytes may already be pending.
    // Feeding again at once uses them and keeps kHeaderDone from being returned as the final
    // status.
    do {
      std::size_t used = 0;
      status = reader.feed(pending, used);
      // Checked before the erase, which would quietly cut a count that is too large down to the
      // size of the string.
      EXPECT_LE(used, pending.size());
      pending.erase(0, used);
    } while (status == ReadStatus::kHeaderDone);
    if (status != ReadStatus::kNeedMore) return status;
    // What the reader leaves unused has to stay below the head limit; otherwise an endless line
    // would pile up in the connection's buffer instead of being refused.
    EXPECT_LT(pending.size(), kHeaderLimit);
    // With all bytes offered, more rounds would add nothing and the loop would not end, so an
    // unfinished request is reported as kNeedMore.
    if (offered == bytes.size()) return ReadStatus::kNeedMore;
  }
}

struct Case {
  const char* name;
  std::string bytes;
  // The status the reading ends in; a kHeaderDone on the way there does not count.
  ReadStatus status;
};

const char* statusName(ReadStatus status) {
  // There is no default, so that a compiler can warn when a status is added to the enum but not
  // here.
  switch (status) {
    case ReadStatus::kNeedMore: return "need more";
    case ReadStatus::kHeaderDone: return "header done";
    case ReadStatus::kComplete: return "complete";
    case ReadStatus::kBodyTooLarge: return "body too large";
    case ReadStatus::kBadRequest: return "bad request";
    case ReadStatus::kTooLarge: return "too large";
    case ReadStatus::kTargetTooLong: return "target too long";
  }
  return "?";
}

std::vector<Case> cases() {
  // A whole second request, sent where the body belongs. A server that saw a shorter body than the
  // sender meant would take it for the next request on the connection.
  const std::string smuggled = "GET /register_user?username=smuggled&password=p HTTP/1.1\r\nHost: x\r\n\r\n";
  // The exact size of the smuggled request, so that by Content-Length alone it is all body; any
  // refusal in those rows comes from the Transfer-Encoding beside it.
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  const auto post = [&](const std::string& headers) {
    return "POST /list_coins HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + smuggled;
  };
  // The 64 bytes taken off the limit leave room for the rest of the head. The single-field row
  // adds 42 bytes around its value and ends 22 below the limit; the long target adds 38 and ends
  // 26 below, so one more field of 108 bytes goes over. Two parts of 600 KiB each fit alone but
  // not together. Chunk sizes are hexadecimal: 200000 is 2,097,152 bytes, the same size as the
  // declared length that is refused from the head alone.
  return {
      {"plain request", get(""), ReadStatus::kComplete},
      // The HTTP library's field container throws past 64 KiB; no field reaches it.
      {"value of 65,534 bytes", get("Cookie: " + std::string(65534, 'a') + "\r\n"), ReadStatus::kComplete},
      {"value of 65,535 bytes", get("Cookie: " + std::string(65535, 'a') + "\r\n"), ReadStatus::kComplete},
      {"value of 65,536 bytes", get("Cookie: " + std::string(65536, 'a') + "\r\n"), ReadStatus::kComplete},
      {"name of 65,534 bytes", get(std::string(65534, 'N') + ": v\r\n"), ReadStatus::kComplete},
      {"name of 65,535 bytes", get(std::string(65535, 'N') + ": v\r\n"), ReadStatus::kComplete},
      {"name of 65,536 bytes", get(std::string(65536, 'N') + ": v\r\n"), ReadStatus::kComplete},
      {"a dozen fields of 70 KB", get(fields(12, 70000)), ReadStatus::kComplete},
      {"10,000 small fields", get(fields(10000, 4)), ReadStatus::kComplete},
      {"field just within the head limit", get("X: " + std::string(kHeaderLimit - 64, 'a') + "\r\n"),
       ReadStatus::kComplete},
      {"field past the head limit", get("X: " + std::string(kHeaderLimit, 'a') + "\r\n"), ReadStatus::kTooLarge},
      {"target near 1 MiB", "GET /list_coins?" + std::string(kHeaderLimit - 64, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       ReadStatus::kComplete},
      {"target past 1 MiB", "GET /list_coins?" + std::string(kHeaderLimit, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       ReadStatus::kTargetTooLong},
      {"request line just within 1 MiB, then a field past it",
       "GET /list_coins?" + std::string(kHeaderLimit - 64, 'q') + " HTTP/1.1\r\nHost: x\r\n" + fields(1, 100) + "\r\n",
       ReadStatus::kTooLarge},
      {"request line and fields together past 1 MiB",
       "GET /list_coins?" + std::string(600 * kKiB, 'q') + " HTTP/1.1\r\nHost: x\r\n" + fields(1, 600 * kKiB) + "\r\n",
       ReadStatus::kTooLarge},
      {"folded field past the library's fold buffer", get("X: a\r\n " + std::string(5000, 'b') + "\r\n"),
       ReadStatus::kTooLarge},

      // Chunked bodies: every chunk line, extension and trailer counts as head.
      {"chunked body", chunked("5\r\nhello\r\n0\r\n\r\n"), ReadStatus::kComplete},
      {"trailer field of 70 KB", chunked("1\r\nx\r\n0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n"),
       ReadStatus::kComplete},
      {"chunk extension of 70 KB", chunked("1;e=" + std::string(70000, 'e') + "\r\nx\r\n0\r\n\r\n"),
       ReadStatus::kComplete},
      {"trailers past the head limit", chunked("0\r\n" + fields(20, 60000) + "\r\n"), ReadStatus::kTooLarge},
      {"head and trailers together past the limit",
       "POST /list_coins HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + fields(1, 600 * kKiB) + "\r\n0\r\n" +
           fields(1, 600 * kKiB) + "\r\n",
       ReadStatus::kTooLarge},
      {"chunk extension past the head limit", chunked("1;e=" + std::string(kHeaderLimit, 'e') + "\r\nx\r\n0\r\n\r\n"),
       ReadStatus::kTooLarge},
      {"chunk-size line past the head limit", chunked(std::string(kHeaderLimit, '0') + "1\r\nx\r\n0\r\n\r\n"),
       ReadStatus::kTooLarge},
      {"chunked body over the body limit", chunked("200000\r\n" + std::string(0x200000, 'c') + "\r\n0\r\n\r\n"),
       ReadStatus::kBodyTooLarge},
      {"declared length over the body limit", post("Content-Length: 2097152\r\n"), ReadStatus::kBodyTooLarge},

      // Framing that another server could read differently.
      {"Transfer-Encoding gzip", post("Transfer-Encoding: gzip\r\n"), ReadStatus::kBadRequest},
      {"Transfer-Encoding chunked, identity", post("Transfer-Encoding: chunked, identity\r\n"),
       ReadStatus::kBadRequest},
      {"Transfer-Encoding xchunked", post("Transfer-Encoding: xchunked\r\n"), ReadStatus::kBadRequest},
      {"Transfer-Encoding chunked, then gzip", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"),
       ReadStatus::kBadRequest},
      {"Transfer-Encoding gzip with Content-Length", post("Transfer-Encoding: gzip\r\n" + length),
       ReadStatus::kBadRequest},
      {"Transfer-Encoding gzip with a length over the body limit",
       post("Transfer-Encoding: gzip\r\nContent-Length: 2097152\r\n"), ReadStatus::kBadRequest},
      {"Content-Length, then Transfer-Encoding chunked", post(length + "Transfer-Encoding: chunked\r\n"),
       ReadStatus::kBadRequest},
      {"Transfer-Encoding chunked, then Content-Length", post("Transfer-Encoding: chunked\r\n" + length),
       ReadStatus::kBadRequest},
      {"gzip, chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       ReadStatus::kComplete},

      // Host in HTTP/1.1, not in HTTP/1.0; one host in either.
      {"HTTP/1.1 without Host", "GET /list_coins HTTP/1.1\r\n\r\n", ReadStatus::kBadRequest},
      {"HTTP/1.1 with two Host fields", "GET /list_coins HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n",
       ReadStatus::kBadRequest},
      {"HTTP/1.0 without Host", "GET /list_coins HTTP/1.0\r\n\r\n", ReadStatus::kComplete},
      {"HTTP/1.0 with two Host fields", "GET /list_coins HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
       ReadStatus::kBadRequest},
      {"Host with two values", "GET /list_coins HTTP/1.1\r\nHost: x, y\r\n\r\n", ReadStatus::kBadRequest},
      {"Host with an empty second value", "GET /list_coins HTTP/1.1\r\nHost: x,\r\n\r\n", ReadStatus::kBadRequest},
      {"HTTP/1.0 Host with two values", "GET /list_coins HTTP/1.0\r\nHost: x,y\r\n\r\n", ReadStatus::kBadRequest},
      {"Host with a port", "GET /list_coins HTTP/1.1\r\nHost: x:8080\r\n\r\n", ReadStatus::kComplete},
      {"empty Host", "GET /list_coins HTTP/1.1\r\nHost:\r\n\r\n", ReadStatus::kComplete},
      {"HTTP/1.0 with Transfer-Encoding chunked",
       "POST /list_coins HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ReadStatus::kComplete},
      {"malformed request line", "GET  /list_coins HTTP/1.1\r\nHost: x\r\n\r\n", ReadStatus::kBadRequest},
  };
}

TEST(RequestReader, EachCaseEndsInItsStatusWhateverThePieces) {
  for (const Case& c : cases()) {
    // The first step is larger than any case, so the request comes in one piece; the others cut it
    // at places that have nothing to do with its lines. The explicit types are needed because a
    // braced list must hold a single type.
    for (const std::size_t step : {std::size_t{1} << 30, std::size_t{64 * kKiB}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      // A new reader for each run, so that no state of a refused request carries over.
      RequestReader reader;
      EXPECT_STREQ(statusName(readAll(reader, c.bytes, step)), statusName(c.status));
    }
  }
}

TEST(RequestReader, SmallPiecesOfARequestAreReadToTheEnd) {
  RequestReader reader;
  // Single bytes put a cut inside the chunk extension, the trailer and each pair of CR and LF. The
  // steps of the table are all longer than this request and would not cut it at all.
  EXPECT_STREQ(statusName(readAll(reader, chunked("5;a=b\r\nhello\r\n0\r\nX-T: t\r\n\r\n"), 1)), "complete");
}

TEST(RequestReader, NeverKeepsAliveAfterHttp10WithTransferEncoding) {
  struct KeepAliveCase {
    const char* name;
    std::string bytes;
    bool keepAlive;
  };
  // HTTP/1.1 keeps the connection by default, HTTP/1.0 only when asked. The second row shows that
  // the request to keep it is honoured in HTTP/1.0, so the false in the third row is due to
  // Transfer-Encoding alone.
  const KeepAliveCase cases[] = {
      {"HTTP/1.1", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
      {"HTTP/1.0 keep-alive", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 keep-alive with Transfer-Encoding",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
      {"HTTP/1.0 with Transfer-Encoding", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
  };
  for (const KeepAliveCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestReader reader;
    // An assertion rather than an expectation, since keepAlive is of interest only once the
    // request has been read to its end.
    ASSERT_STREQ(statusName(readAll(reader, c.bytes, 1 << 30)), "complete");
    EXPECT_EQ(reader.keepAlive(), c.keepAlive);
  }
}

TEST(RequestReader, KeepsTheFieldsAndBodyAServerAsksFor) {
  // The first two numbers are the head limit and the body limit. With both flags set, the reader
  // keeps the fields and the body that one with default options drops.
  RequestReader reader({16 * kKiB, 16 * kKiB, true, true});
  const std::string request =
      "POST /api/wallet HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://localhost:8080\r\n"
      "Sec-Fetch-Site: same-origin\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 11\r\n\r\nusername=ab";
  // In pieces of 7 bytes a value such as "localhost:8080", 14 bytes long, cannot arrive at once,
  // so the values checked below must come out whole in spite of the cuts.
  ASSERT_STREQ(statusName(readAll(reader, request, 7)), "complete");
  EXPECT_EQ(reader.method(), boost::beast::http::verb::post);
  EXPECT_EQ(reader.host(), "localhost:8080");
  EXPECT_EQ(reader.origin(), "http://localhost:8080");
  EXPECT_TRUE(reader.hasOrigin());
  EXPECT_EQ(reader.fetchSite(), "same-origin");
  EXPECT_EQ(reader.contentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(reader.body(), "username=ab");

  // Sent twice, a field's values are joined, so neither passes for the other.
  reader.reset();
  ASSERT_STREQ(statusName(readAll(reader,
                                  "POST / HTTP/1.1\r\nHost: x\r\nOrigin: http://x\r\nOrigin: http://evil\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                                  1 << 30)),
               "complete");
  // The joined text equals neither value, so a comparison with the expected origin fails whichever
  // of the two came first.
  EXPECT_EQ(reader.origin(), "http://x, http://evil");
  // The first request did send this field; the reset has to clear it, or it would count for the
  // second request as well.
  EXPECT_FALSE(reader.hasFetchSite());
  // The chunks of 3 and 2 bytes are put together without their size lines.
  EXPECT_EQ(reader.body(), "abcde");

  // A reader that keeps nothing, as the service's, holds no field and no body.
  RequestReader plain;
  ASSERT_STREQ(statusName(readAll(plain, request, 1 << 30)), "complete");
  EXPECT_TRUE(plain.host().empty());
  EXPECT_TRUE(plain.body().empty());
}

TEST(RequestReader, HoldsEachLimitItIsGiven) {
  const ReaderOptions small{4 * kKiB, 100, true, true};
  // Which status comes depends on where the limit is crossed: in the request line it is
  // kTargetTooLong, in the fields after it kTooLarge. A target of 3 KiB leaves 1 KiB for the rest
  // of the head, while one of 4 KiB fills the limit by itself. The body limit is inclusive: 100
  // bytes pass and 101 do not.
  const Case cases[] = {
      {"target within the head limit", "GET /" + std::string(3 * kKiB, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       ReadStatus::kComplete},
      {"target past the head limit", "GET /" + std::string(4 * kKiB, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       ReadStatus::kTargetTooLong},
      {"fields past the head limit", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(4 * kKiB, 'v') + "\r\n\r\n",
       ReadStatus::kTooLarge},
      {"body at the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'),
       ReadStatus::kComplete},
      {"body one past the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'),
       ReadStatus::kBodyTooLarge},
  };
  for (const Case& c : cases) {
    // In steps of one byte no single piece comes near a limit, so the reader must count across
    // calls to refuse the same requests.
    for (const std::size_t step : {std::size_t{1} << 30, std::size_t{1000}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      RequestReader reader(small);
      EXPECT_STREQ(statusName(readAll(reader, c.bytes, step)), statusName(c.status));
    }
  }
}

TEST(RequestReader, KeepsWhatRoutingNeeds) {
  RequestReader reader;
  std::size_t used = 0;
  // The last three bytes are the start of a following request sent without waiting for the answer.
  const std::string head = "HEAD /view_coin?abrv=ABC HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET";
  ASSERT_EQ(reader.feed(head, used), ReadStatus::kComplete);
  // The reader must stop exactly at the end of its own request; bytes used beyond it would be lost
  // to the next one.
  EXPECT_EQ(used, head.size() - 3);
  EXPECT_EQ(reader.target(), "/view_coin?abrv=ABC");
  // The version is major times ten plus minor, so HTTP/1.0 is 10.
  EXPECT_EQ(reader.version(), 10u);
  EXPECT_TRUE(reader.isHead());
  EXPECT_TRUE(reader.keepAlive());
  reader.reset();
  // Fed directly, because readAll would pass over kHeaderDone. The body has not been sent yet: a
  // client that expects 100-continue may wait for an answer to the head first, so the reader has
  // to hand control back here.
  ASSERT_EQ(reader.feed("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", used),
            ReadStatus::kHeaderDone);
  EXPECT_TRUE(reader.expectsContinue());
  EXPECT_EQ(reader.feed("ab", used), ReadStatus::kComplete);
  // The count is for this call alone and does not include the head used by the call before.
  EXPECT_EQ(used, 2u);
}

}  // namespace
}  // namespace corvane
