// End-to-end tests of routing: which request targets reach which handler,
// what any method and HEAD do, the 404 and 301 answers, and where parameters
// are (and are not) read from.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "market/failure_messages.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// Sends HTTP requests to the market service and compares status, headers and bodies with exact
// expected text. The tests of the nine coin and user paths pass each answer to expectJsonAnswer,
// which checks the envelope and runs CompactJsonReader over the body, before looking at the
// content. Calls within a test build on each other: a signature read from one answer goes into
// later queries, and a purchase changes what later answers show. Where a request must have no
// effect, the coin listing is fetched afterwards and has to be the empty object.
constexpr std::string_view kNotFoundBody = "404 page not found\n";

// A strict reader of compact JSON: no blank between tokens, integers only.
class CompactJsonReader {
 public:
  // Keeps only a view, so the text must outlive the reader. A reader serves for one check, because
  // at_ is never set back to the start.
  explicit CompactJsonReader(std::string_view text) : text_(text) {}

  // True when the text is exactly one JSON object and nothing else.
  bool isOneObject() { return peek() == '{' && value() && at_ == text_.size(); }

 private:
  // End of text reads as a NUL character. No rule of the grammar accepts NUL, so a cut-off text
  // and a real NUL byte are both refused without a separate bounds check in the callers.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // The position moves only on a match, so a failed call costs nothing and can serve as a test for
  // an optional character, as integer() does with the minus sign.
  bool consume(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // The first character alone decides the rule to follow. Anything unknown, a blank and the end of
  // the text included, falls to integer(), which fails for want of a digit.
  bool value() {
    switch (peek()) {
      case '{': return sequence('}', true);
      case '[': return sequence(']', false);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return integer();
    }
  }

  // Reads an object or an array, which differ only in the closing character and in whether a name
  // and colon precede each value. The first step skips the opening bracket that value() has
  // already seen. An empty pair such as {} ends at once, while [1,] fails: after the comma value()
  // meets the closing bracket and finds no digit.
  bool sequence(char close, bool named) {
    ++at_;
    if (consume(close)) return true;
    do {
      if (named && !(string() && consume(':'))) return false;
      if (!value()) return false;
    } while (consume(','));
    return consume(close);
  }

  // Fails when the text ends before the closing quote. Bytes from 0x80 up pass as they are;
  // whether they form valid UTF-8 is not checked.
  bool string() {
    if (!consume('"')) return false;
    while (at_ < text_.size()) {
      // Where char is signed, a byte such as 0xC3 would be negative without the cast and be
      // refused below as a control character.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\' && !escape()) return false;
    }
    return false;
  }

  // Called with the backslash already consumed. At the end of the text the position may step one
  // past it, which does no harm: the result is false and the whole reading stops.
  bool escape() {
    const char kind = peek();
    ++at_;
    if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) return true;
    if (kind != 'u') return false;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (std::string_view("0123456789abcdefABCDEF").find(peek()) == std::string_view::npos) return false;
    }
    return true;
  }

  // Accepts 0, -0 and numbers without leading zeros. For 01 it succeeds after the 0 and leaves the
  // 1, which the caller then refuses because it expects a comma, a closing bracket or the end. A
  // fraction such as 1.5 fails the same way at the point.
  bool integer() {
    consume('-');
    if (consume('0')) return true;
    const std::size_t start = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    // The length test must come first: with no digit read, start may lie at the end of the text.
    return at_ > start && text_[start] != '0';
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Status 200, the JSON content type, and one compact object followed by one line feed.
void expectJsonAnswer(const HttpResponse& response, std::string_view what) {
  SCOPED_TRACE(std::string(what) + " answered: " + response.body);
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.header("Content-Type").value_or(""), "application/json");
  // Guards back() and the size - 1 below, which need at least one byte. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_FALSE(response.body.empty());
  EXPECT_EQ(response.body.back(), '\n');
  EXPECT_TRUE(CompactJsonReader(std::string_view(response.body).substr(0, response.body.size() - 1)).isOneObject());
}

// Starting rfind at position 0 lets it match only at the very beginning, so the same text deeper
// in a body does not count.
bool isFailure(std::string_view body) { return body.rfind("{\"failure\":", 0) == 0; }

using RoutingTest = MarketTest;

// Several paths share the same refusal here, so this test alone would not notice two of them being
// swapped; the next test does.
TEST_F(RoutingTest, EachPathReachesItsOwnHandler) {
  struct PathCase {
    std::string_view path;
    std::string body;  // the answer without parameters
  };
  const PathCase cases[] = {
      {"/create", failureBody(kAbbreviationRule)},
      {"/update", failureBody(kAbbreviationRule)},
      {"/remove", failureBody(kAbbreviationRule)},
      {"/view_coin", failureBody(kAbbreviationRule)},
      {"/list_coins", "{}\n"},
      {"/register_user", failureBody("Username is not provided!")},
      {"/buy", failureBody(kAbbreviationRule)},
      {"/sell", failureBody(kAbbreviationRule)},
      {"/view_wallet", failureBody("Name is not provided! Note: this operation requires a valid username and "
                                   "password for operation.")},
  };
  for (const PathCase& path : cases) {
    const HttpResponse response = call(path.path);
    expectJsonAnswer(response, path.path);
    EXPECT_EQ(response.body, path.body) << path.path;
  }
}

// One query sent to all nine paths in turn, against a market where each path
// answers it differently: two swapped routes give a wrong answer at both.
TEST_F(RoutingTest, OneQueryGivesADistinctAnswerOnEveryPath) {
  const std::string created =
      answer("/create", query({{"abrv", "ABC"}, {"metadata", "orig"}, {"value", "100"}, {"amt", "10"}}));
  const std::string signature = stringMember(created, "Signature").value_or("");
  ASSERT_FALSE(signature.empty()) << created;
  answer("/register_user", query({{"username", "u"}, {"password", "p"}}));
  const std::string shared = query({{"abrv", "ABC"}, {"metadata", "m"}, {"signature", signature}, {"username", "u"},
                                    {"password", "p"}, {"amt", "1"}});
  struct PathCase {
    std::string_view path;
    std::function<bool(const std::string&)> expected;
  };
  const auto is = [](std::string text) { return [text](const std::string& body) { return body == text; }; };
  // The parts may occur in any order, but all must be there. They are captured by copy because the
  // returned closure is kept in the table after the argument is gone.
  const auto holds = [](std::vector<std::string> parts) {
    return [parts](const std::string& body) {
      for (const std::string& part : parts) {
        if (body.find(part) == std::string::npos) return false;
      }
      return true;
    };
  };
  // The order of the rows matters. /sell must come before /buy, while the user owns no coin, and
  // the listing, coin and wallet must be read while they still show value 100, amount 10 and money
  // 1000. Buying one coin gives value 110 and amount 9, which /update then shows. /remove comes
  // last: after the update the signature from /create no longer matches.
  const PathCase cases[] = {
      {"/sell", is(failureBody(kNotEnoughCoins))},
      {"/list_coins", holds({"{\"ABC\":{\"Abrv\":\"ABC\",\"Value\":100,\"Amount\":10,\"Timestamp\":"})},
      {"/view_coin", holds({"\"Value\":100,", "\"Signature\":\"" + signature + "\"", "\"Metadata\":\"orig\""})},
      {"/view_wallet", holds({"{\"Name\":\"u\",", "\"Money\":1000,", "\"Coins\":{}"})},
      {"/buy", holds({"\"Value\":110,\"Amount\":9,"})},
      {"/register_user", is(failureBody(kAlreadyRegistered))},
      {"/create", is(failureBody(kCoinExists))},
      {"/update", holds({"\"Value\":110,", "\"Metadata\":\"m\""})},
      {"/remove", is(failureBody(kSignatureMismatch))},
  };
  std::set<std::string> bodies;
  for (const PathCase& path : cases) {
    const HttpResponse response = call(path.path, shared);
    expectJsonAnswer(response, path.path);
    EXPECT_TRUE(path.expected(response.body)) << path.path << " answered " << response.body;
    bodies.insert(response.body);
  }
  // Equal bodies collapse in the set, so a full count proves that no two paths gave the same
  // answer.
  EXPECT_EQ(bodies.size(), std::size(cases));
}

TEST_F(RoutingTest, SuccessfulAnswersOfEveryPathAreOneJsonObject) {
  const auto succeed = [this](std::string_view path, const std::string& query) {
    const HttpResponse response = call(path, query);
    expectJsonAnswer(response, std::string(path) + "?" + query);
    EXPECT_FALSE(isFailure(response.body)) << path << ": " << response.body;
    return response.body;
  };
  const std::string created = succeed("/create", query({{"abrv", "ABC"}, {"metadata", "m"}, {"value", "0"},
                                                        {"amt", "100"}}));
  const std::string signature = stringMember(created, "Signature").value_or("");
  succeed("/view_coin", query({{"abrv", "ABC"}, {"signature", signature}}));
  // The update replaces the signature, so the removal at the end has to use the one from this
  // answer.
  const std::string updated = succeed("/update", query({{"abrv", "ABC"}, {"metadata", "n"}, {"signature", signature}}));
  const std::string newSignature = stringMember(updated, "Signature").value_or("");
  succeed("/register_user", query({{"username", "u"}, {"password", "p"}}));
  succeed("/buy", query({{"abrv", "ABC"}, {"username", "u"}, {"password", "p"}, {"amt", "2"}}));
  succeed("/sell", query({{"abrv", "ABC"}, {"username", "u"}, {"password", "p"}, {"amt", "1"}}));
  succeed("/view_wallet", query({{"username", "u"}, {"password", "p"}}));
  succeed("/list_coins", "");
  succeed("/remove", query({{"abrv", "ABC"}, {"signature", newSignature}}));
  EXPECT_EQ(answer("/list_coins"), "{}\n");
}

TEST_F(RoutingTest, AnyMethodAnswersTheListingAsGetDoes) {
  answer("/create", query({{"abrv", "ABC"}, {"metadata", "m"}, {"value", "5"}, {"amt", "7"}}));
  const std::string listing = answer("/list_coins");
  // With an empty listing the comparisons below would show little, so the coin must be there
  // first.
  ASSERT_NE(listing, "{}\n");
  for (const char* method : {"GET", "POST", "DELETE", "PUT", "PATCH", "OPTIONS", "FROB"}) {
    const HttpResponse response = request(port(), method, "/list_coins");
    EXPECT_EQ(response.status, 200) << method << ": " << response.error;
    EXPECT_EQ(response.header("Content-Type").value_or(""), "application/json") << method;
    EXPECT_EQ(response.body, listing) << method;
  }
}

TEST_F(RoutingTest, HeadRunsTheHandlerAndSendsOnlyTheHeaders) {
  const std::string target = "/create?" + query({{"abrv", "HED"}, {"metadata", "m"}, {"value", "1"}, {"amt", "2"}});
  const HeaderList headers{{"Host", "127.0.0.1"}};
  HttpConnection connection;
  ASSERT_TRUE(connection.connect(port())) << connection.error();
  // The same connection goes on: body bytes after a HEAD answer would spoil the next answer.
  ASSERT_TRUE(connection.sendRaw(formatRequest("HEAD", target, headers) + formatRequest("HEAD", target, headers) +
                                 formatRequest("GET", "/list_coins", headers)));
  // The first HEAD creates the coin and the second is refused because it exists, which shows that
  // the handler really ran. Passing true goes with HEAD answers, whose Content-Length announces a
  // body that is not sent.
  const auto created = connection.readResponse(true);
  const auto refused = connection.readResponse(true);
  const auto listing = connection.readResponse();
  ASSERT_TRUE(created && refused && listing) << connection.error();

  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(created->header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(created->body, "");
  const auto timestamp = integerMember(listing->body, "Timestamp");
  ASSERT_TRUE(timestamp.has_value()) << listing->body;
  EXPECT_EQ(listing->body, "{\"HED\":{\"Abrv\":\"HED\",\"Value\":1,\"Amount\":2,\"Timestamp\":" +
                               std::to_string(*timestamp) + "}}\n");
  // Only the size of this text is compared, so any 16 characters do for the signature. The
  // timestamp comes from the listing, as the HEAD answer has no body to read it from.
  const std::string createdBody = "{\"Abrv\":\"HED\",\"Value\":1,\"Amount\":2,\"Signature\":\"0123456789abcdef\","
                                  "\"Timestamp\":" + std::to_string(*timestamp) + ",\"Metadata\":\"m\"}\n";
  EXPECT_EQ(created->header("Content-Length").value_or(""), std::to_string(createdBody.size()));
  const std::string refusedBody =
      failureBody("Coin is already in our system! Please use the update feature instead.");
  EXPECT_EQ(refused->header("Content-Length").value_or(""), std::to_string(refusedBody.size()));
  EXPECT_EQ(connection.unread(), "");
}

TEST_F(RoutingTest, PathsOutsideTheTableAnswerNotFound) {
  // Matching is exact in case and trailing slash. An encoded %3F is a question mark within the
  // path and starts no query, so /list_coins%3Fx names a different path.
  for (const char* target : {"/list_coins/", "/List_coins", "/LIST_COINS", "/", "/nope", "/list_coin",
                             "/list_coinsx", "/list_coins%3Fx", "/create/", "/list_coins%00"}) {
    const HttpResponse response = get(port(), target);
    EXPECT_EQ(response.status, 404) << target << ": " << response.error;
    EXPECT_EQ(response.body, kNotFoundBody) << target;
  }
}

TEST_F(RoutingTest, PercentEncodedPathsReachTheirHandler) {
  answer("/create", query({{"abrv", "ABC"}, {"metadata", "m"}, {"value", "1"}, {"amt", "1"}}));
  const std::string listing = answer("/list_coins");
  // %5F and %5f are the underscore, %6C is l and %73 is s, so each target decodes to /list_coins.
  for (const char* target : {"/list%5Fcoins", "/list%5fcoins", "/%6Cist_coins", "/list_coin%73"}) {
    const HttpResponse response = get(port(), target);
    EXPECT_EQ(response.status, 200) << target << ": " << response.error;
    EXPECT_EQ(response.body, listing) << target;
  }
}

TEST_F(RoutingTest, PathsNotInCanonicalFormAreRedirected) {
  struct RedirectCase {
    std::string_view target;
    std::string_view location;
  };
  // Doubled slashes and dot segments are removed, and .. at the root stays at the root. A trailing
  // slash survives: /list_coins// leads to /list_coins/, which itself answers 404. The query is
  // carried over byte for byte, with %20 still encoded.
  const RedirectCase cases[] = {
      {"//list_coins", "/list_coins"},
      {"/./list_coins", "/list_coins"},
      {"/x/../list_coins", "/list_coins"},
      {"/list_coins/.", "/list_coins"},
      {"/../list_coins", "/list_coins"},
      {"/list_coins//", "/list_coins/"},
      {"//list_coins?a=b", "/list_coins?a=b"},
      {"/x/..//list_coins?a=%20&b", "/list_coins?a=%20&b"},
  };
  for (const RedirectCase& redirect : cases) {
    const HttpResponse response = get(port(), redirect.target);
    EXPECT_EQ(response.status, 301) << redirect.target << ": " << response.error;
    EXPECT_EQ(response.header("Location").value_or(""), redirect.location) << redirect.target;
  }
}

TEST_F(RoutingTest, RedirectDoesNotRunTheHandler) {
  const HttpResponse response =
      get(port(), "//create?" + query({{"abrv", "RED"}, {"metadata", "m"}, {"value", "1"}, {"amt", "1"}}));
  EXPECT_EQ(response.status, 301) << response.error;
  // Had the handler run before the redirect, the coin RED would be listed here.
  EXPECT_EQ(answer("/list_coins"), "{}\n");
}

TEST_F(RoutingTest, ParametersAreReadFromTheQueryStringOnly) {
  struct SourceCase {
    std::string_view target;
    HeaderList headers;
    std::string_view body;
    std::string answer;
  };
  const HeaderList form{{"Content-Type", "application/x-www-form-urlencoded"}};
  // Each row supplies some parameters outside the query, and the expected failure names the first
  // one the query lacks. In the third row only amt is in the body, so reading it from there would
  // create a coin.
  const SourceCase cases[] = {
      {"/create", form, "abrv=ABC&metadata=m&value=1&amt=1", failureBody(kAbbreviationRule)},
      {"/create?abrv=ABC", form, "metadata=m&value=1&amt=1", failureBody("No metadata is provided!")},
      {"/create?abrv=ABC&metadata=m&value=1", form, "amt=1",
       failureBody("No initital amount for coin provided")},
      {"/create", {{"Cookie", "abrv=ABC"}, {"abrv", "ABC"}}, "", failureBody(kAbbreviationRule)},
  };
  for (const SourceCase& source : cases) {
    const HttpResponse response = request(port(), "POST", source.target, source.headers, source.body);
    EXPECT_EQ(response.status, 200) << source.target << ": " << response.error;
    EXPECT_EQ(response.body, source.answer) << source.target << " with body " << source.body;
  }
  EXPECT_EQ(answer("/list_coins"), "{}\n");
}

}  // namespace
}  // namespace corvane::testing
