// The relay to the market: answers passed through byte for byte, and a JSON
// error for a market that is down, slow, oversized or not speaking HTTP.
#include "market_client.h"

#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "fake_market.h"

namespace corvane::board {
namespace {

using testing::FakeMarket;
using testing::RefusingPort;
using testing::runUntil;

// A bound no exchange on loopback comes near, and one that a silent market reaches.
constexpr RelayLimits kTestLimits{std::chrono::milliseconds(20000), 64};
// The 300 ms also stands in the expected messages of the silent cases below, so the two must
// change together.
constexpr RelayLimits kImpatient{std::chrono::milliseconds(300), 64};

std::string ok(std::string_view body, std::string_view type = "application/json") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// calls counts how often the handler ran, so that a test can tell no answer and a repeated answer
// from exactly one.
struct Relayed {
  RelayAnswer answer;
  int calls = 0;
};

// Fetches target from market and waits for the outcome.
Relayed relay(boost::asio::io_context& context, const MarketAddress& market, RelayLimits limits = kTestLimits,
              std::string target = "/list_coins") {
  MarketClient client(context.get_executor(), market, limits);
  Relayed relayed;
  // The handler writes to a local by reference, so the context must not run it after this function
  // returns.
  client.fetch(std::move(target), [&relayed](RelayAnswer answer) {
    relayed.answer = std::move(answer);
    ++relayed.calls;
  });
  // The client and the fake market share this context, so this one loop drives both ends of the
  // exchange. If the bound passes first, calls stays 0 and the tests that expect 1 fail.
  runUntil(context, [&relayed] { return relayed.calls > 0; });
  // Anything still pending (a late resolve, a stalled socket) must not call again.
  context.run_for(std::chrono::milliseconds(50));
  return relayed;
}

// The message of the board's own {"error": ...} answer, or nullopt when body is not one.
std::optional<std::string> errorMessage(const std::string& body) {
  // With an error code, parse reports a body that is not JSON instead of throwing, so the caller
  // can print that body.
  boost::system::error_code ec;
  const auto value = boost::json::parse(body, ec);
  if (ec || !value.is_object() || !value.as_object().contains("error")) return std::nullopt;
  return std::string(value.at("error").as_string());
}

// The NUL is added as a counted string because a literal would end at it. The body is 63 bytes
// long, one below the 64 of kTestLimits, so a longer sample needs a higher bound too.
TEST(MarketRelay, PassesTheAnswerThroughByteForByte) {
  // Bytes that any re-encoding would change: escapes, a NUL, invalid UTF-8, no final newline.
  const std::string body = std::string("{\"A\\u003cB\":{\"Abrv\":\"\xff\xfe\",\"Value\":-9223372036854775808}}") +
                           std::string(1, '\0') + "\r\n tail";
  boost::asio::io_context context;
  FakeMarket market(context, ok(body, "application/json; charset=x"));
  const Relayed relayed = relay(context, market.address());
  EXPECT_EQ(relayed.calls, 1);
  EXPECT_EQ(relayed.answer.status, 200u);
  EXPECT_EQ(relayed.answer.body, body);
  EXPECT_EQ(relayed.answer.contentType, "application/json; charset=x");
  ASSERT_EQ(market.requests().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // Host check leaves out the port, which differs from run to run.
  EXPECT_EQ(market.requests()[0].rfind("GET /list_coins HTTP/1.1\r\n", 0), 0u) << market.requests()[0];
  EXPECT_NE(market.requests()[0].find("Host: 127.0.0.1:"), std::string::npos) << market.requests()[0];
}

TEST(MarketRelay, JoinsAChunkedAnswer) {
  boost::asio::io_context context;
  // The chunk of size 3 carries the two braces and the newline, and the chunk of size 0 ends the
  // body. The chunk framing must not show up in the relayed body.
  FakeMarket market(context, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{}\n\r\n0\r\n\r\n");
  const Relayed relayed = relay(context, market.address());
  EXPECT_EQ(relayed.answer.status, 200u);
  EXPECT_EQ(relayed.answer.body, "{}\n");
  EXPECT_EQ(relayed.answer.contentType, "application/json") << "a market that names no type answers JSON";
}

TEST(MarketRelay, AnswerAtTheSizeBoundPasses) {
  // Exactly 64 bytes still pass; the failure cases below start at 65, so together they pin the
  // bound as inclusive.
  const std::string body(kTestLimits.maxAnswerBytes, 'x');
  boost::asio::io_context context;
  FakeMarket market(context, ok(body));
  const Relayed relayed = relay(context, market.address());
  EXPECT_EQ(relayed.answer.status, 200u);
  EXPECT_EQ(relayed.answer.body, body);
}

// One bad market and the error expected for it. limits comes last with a default, so only the
// cases that wait for a timeout need to name a shorter one.
struct FailureCase {
  const char* name;
  std::string answer;
  FakeMarket::Then then;
  unsigned status;
  const char* messagePart;
  RelayLimits limits = kTestLimits;
};

// The bound is crossed in three ways, each with 65 bytes: by the declared length, by chunks (hex
// 40 is 64, plus 1), and by a body that only the end of the stream delimits. A market that closes
// or sends a bad answer gives 502, one that stays silent gives 504.
TEST(MarketRelay, AnswersAJsonErrorForABadMarket) {
  const std::string overBound(kTestLimits.maxAnswerBytes + 1, 'x');
  const FailureCase cases[] = {
      {"declared length one byte over the bound", ok(overBound), FakeMarket::Then::kClose, 502, "larger than 64 bytes"},
      {"chunked body over the bound",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n",
       FakeMarket::Then::kClose, 502, "larger than 64 bytes"},
      {"body to end of stream over the bound", "HTTP/1.1 200 OK\r\n\r\n" + overBound, FakeMarket::Then::kClose, 502,
       "larger than 64 bytes"},
      {"closes before the answer", "", FakeMarket::Then::kClose, 502, "closed the connection before answering"},
      {"closes inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", FakeMarket::Then::kClose, 502,
       "closed the connection before answering"},
      {"answers no HTTP", "SSH-2.0-x\r\n\r\n", FakeMarket::Then::kClose, 502, "sent no valid HTTP answer"},
      {"answers another status", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", FakeMarket::Then::kClose, 502,
       "answered HTTP 404"},
      {"never answers", "", FakeMarket::Then::kStayOpen, 504, "did not answer within 300 ms", kImpatient},
      {"stops inside the header", "HTTP/1.1 200 OK\r\nContent-", FakeMarket::Then::kStayOpen, 504,
       "did not answer within 300 ms", kImpatient},
      {"stops inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", FakeMarket::Then::kStayOpen, 504,
       "did not answer within 300 ms", kImpatient},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own context and market, so no pending work leaks into the next. The market
    // is declared after the context and so destroyed before it, while its sockets still need it.
    boost::asio::io_context context;
    FakeMarket market(context, c.answer, c.then);
    const Relayed relayed = relay(context, market.address(), c.limits);
    EXPECT_EQ(relayed.calls, 1);
    EXPECT_EQ(relayed.answer.status, c.status);
    EXPECT_EQ(relayed.answer.contentType, "application/json");
    const auto message = errorMessage(relayed.answer.body);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; it guards the
    // dereference below.
    ASSERT_TRUE(message) << relayed.answer.body;
    EXPECT_NE(message->find(c.messagePart), std::string::npos) << *message;
    // The port is chosen at run time, so the expected start of the message is built from the
    // address.
    EXPECT_EQ(message->rfind("The market at " + market.address().url, 0), 0u) << *message;
  }
}

TEST(MarketRelay, MarketDownIsABadGateway) {
  boost::asio::io_context context;
  RefusingPort down(context);
  // The normal limits are enough here, as a refused connection fails at once and does not wait for
  // the timeout.
  const Relayed relayed = relay(context, down.address());
  EXPECT_EQ(relayed.calls, 1);
  EXPECT_EQ(relayed.answer.status, 502u);
  const auto message = errorMessage(relayed.answer.body);
  ASSERT_TRUE(message) << relayed.answer.body;
  EXPECT_NE(message->find("cannot be reached"), std::string::npos) << *message;
}

TEST(MarketRelay, EachCallIsItsOwnExchange) {
  boost::asio::io_context context;
  FakeMarket market(context, ok("{}\n"));
  MarketClient client(context.get_executor(), market.address(), kTestLimits);
  int answered = 0;
  // All three fetches start before the context runs, so they are pending together on one client.
  for (int i = 0; i < 3; ++i) {
    client.fetch("/list_coins", [&answered](RelayAnswer answer) {
      EXPECT_EQ(answer.body, "{}\n");
      ++answered;
    });
  }
  runUntil(context, [&answered] { return answered == 3; });
  EXPECT_EQ(answered, 3);
  // The fake market reads one request head per connection, so three heads mean three connections.
  EXPECT_EQ(market.requests().size(), 3u);
}

}  // namespace
}  // namespace corvane::board
