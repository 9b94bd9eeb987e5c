// The board's paths over HTTP against a scripted market: the embedded page,
// the event stream and the history from the one poll, the two relays, the
// headers of every answer, the Host and origin rules, and the budgets that
// keep slow or silent clients from holding memory.
#include "board_server.h"

#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "board_page.h"
#include "system/process_limits.h"
#include "fake_market.h"
#include "json_error.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using testing::FakeMarket;
using testing::listingBody;
using testing::marketAnswer;

// PasswordHash is here to go missing: the wallet test expects this same text back from the board
// without that member, down to the closing newline. The bound test pads the same text to an exact
// size.
constexpr char kWalletAnswer[] =
    "{\"Name\":\"trader\",\"PasswordHash\":\"eeBCTvUdw63klUxGuhFwEsyYdVD=\",\"Money\":998,\"Coins\":{\"CORV\":2}}\n";

// One member of a listing. Key AAA with value 5 gives
// "AAA":{"Abrv":"AAA","Value":5,"Amount":10,"Timestamp":1700000000}. The key goes in unescaped, so
// cases with names that need escapes spell them out themselves. The timestamp is fixed, so two
// listings of the same coin differ in value and amount alone.
std::string coinJson(std::string_view key, long long value, long long amount = 10) {
  return "\"" + std::string(key) + "\":{\"Abrv\":\"" + std::string(key) + "\",\"Value\":" + std::to_string(value) +
         ",\"Amount\":" + std::to_string(amount) + ",\"Timestamp\":1700000000}";
}

// Settings that poll quickly, so that each case waits little.
BoardSettings quickSettings() {
  BoardSettings settings;
  settings.poll.interval = std::chrono::milliseconds(20);
  // The Host test relies on this name being accepted while evil.example is refused.
  settings.hostNames = {"board.example"};
  return settings;
}

// A socket whose reads give up after a bound, so that no case can hang.
void boundReads(tcp::socket& socket) {
  const timeval bound{20, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

// One server-sent event as EventReader::next() takes it apart: the text after "event: " and the
// parsed data line. Data that is JSON but no object makes next() throw, which fails the case.
struct Event {
  std::string name;
  json::object data;
};

// A page's event stream, read in the test's thread.
class EventReader {
 public:
  // Connecting, asking and reading the head all happen here, so a reader that exists has had its
  // answer's head. Bytes of the first event that arrived along with the head stay in buffer_ for
  // next(). The status is not checked here; a case that cares looks into head().
  EventReader(asio::io_context& context, std::uint16_t port) : socket_(context) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    boundReads(socket_);
    asio::write(socket_, asio::buffer(std::string("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    const std::size_t size = asio::read_until(socket_, buffer_, "\r\n\r\n");
    head_ = take(size);
  }

  const std::string& head() const { return head_; }

  // The next event; pings are skipped.
  Event next() {
    for (;;) {
      // read_until may read past the blank line that ends an event, but it returns the length up
      // to and including that line. Taking just this many bytes leaves the start of the following
      // event in buffer_ for the next call.
      const std::string text = take(asio::read_until(socket_, buffer_, "\n\n"));
      if (text.rfind(": ping", 0) == 0) continue;
      const std::size_t dataAt = text.find("\ndata: ");
      EXPECT_EQ(text.rfind("event: ", 0), 0u) << text;
      EXPECT_NE(dataAt, std::string::npos) << text;
      // The numbers are the 7 characters of "\ndata: " and the 2 newlines at the end. For "event:
      // market\ndata: {}\n\n" dataAt is 13 and the size 24, so the data is the 24 - 13 - 9 = 2
      // characters "{}", and the name is the 13 - 7 = 6 characters after "event: ".
      const std::string data = text.substr(dataAt + 7, text.size() - dataAt - 9);
      EXPECT_EQ(data.find('\n'), std::string::npos) << "data of more than one line: " << text;
      return {text.substr(7, dataAt - 7), json::parse(data).as_object()};
    }
  }

 private:
  // Copies the first size bytes out of buffer_ and then drops them. The copy has to come first,
  // since consume() gives up the bytes. size must not exceed what buffer_ holds, which is so for a
  // length that read_until returned.
  std::string take(std::size_t size) {
    std::string text(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + size);
    buffer_.consume(size);
    return text;
  }

  tcp::socket socket_;
  asio::streambuf buffer_;
  std::string head_;
};

// A board on a free loopback port, served by a thread of its own, before a scripted market.
class BoardServerTest : public ::testing::Test {
 protected:
  // Wraps body in a whole HTTP answer with marketAnswer(); cases that need a broken or unusual
  // answer call startBoardAnswering() with the raw bytes instead.
  void startBoard(std::string_view body, BoardSettings settings = quickSettings()) {
    startBoardAnswering(marketAnswer(body), std::move(settings));
  }

  void startBoardAnswering(std::string answer, BoardSettings settings = quickSettings(),
                           FakeMarket::Then then = FakeMarket::Then::kClose) {
    // The order matters: the client needs the market's address, and the server is given the client
    // by reference. The thread starts last, so listen() and the reading of the port happen before
    // another thread runs context_. Port 0 lets the system choose a free port, which endpoint()
    // then tells.
    market_.emplace(context_, std::move(answer), then);
    client_.emplace(context_.get_executor(), market_->address());
    server_.emplace(context_, *client_, std::move(settings));
    std::string error;
    // A failed assertion returns from this helper alone, with thread_ not started. That is why
    // stopBoard() asks joinable() before it joins.
    ASSERT_TRUE(server_->listen("127.0.0.1", 0, error)) << error;
    port_ = server_->endpoint().port();
    thread_ = std::thread([this] { context_.run(); });
  }

  void TearDown() override { stopBoard(); }

  // Can run twice in a case: marketRequestsBesidesPolls() calls it, and TearDown() calls it again.
  // The second time the thread is already joined and joinable() is false. After it the board
  // answers nothing more, so a case has to finish its requests first.
  void stopBoard() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // What the market received besides the polls; stops the board first, so that no thread writes it meanwhile.
  std::vector<std::string> marketRequestsBesidesPolls() {
    // This ends the board for the rest of the case, so the cases call it after their last
    // exchange.
    stopBoard();
    std::vector<std::string> requests;
    for (const std::string& request : market_->requests()) {
      if (request.rfind("GET /list_coins HTTP/1.1\r\n", 0) != 0) requests.push_back(request);
    }
    return requests;
  }

  // Waits until the market answered count more requests: polls that happened.
  void awaitPolls(std::size_t count) {
    // The target is counted from the moment of the call, so polls that happened before do not
    // shorten the wait. After 30 seconds it returns without a failure, and it is left to the
    // case's later checks to notice that nothing came.
    const std::size_t until = market_->requestCount() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (market_->requestCount() < until && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The event streams' figures, read on the board's thread.
  std::pair<std::size_t, std::size_t> streamsAndUnsent() {
    std::promise<std::pair<std::size_t, std::size_t>> promise;
    // The figures belong to the board's thread, so the reading is posted to it and this thread
    // blocks on the future. The references in the lambda hold because the caller waits here. It
    // needs the board's thread to be running: after stopBoard() the posted call would not run and
    // get() would not return.
    asio::post(context_, [&] { promise.set_value({server_->events().streams(), server_->events().unsentBytes()}); });
    return promise.get_future().get();
  }

  // Calls done() in the test's thread every 5 milliseconds until it is true, or gives false after
  // 30 seconds. done() may do work of its own, such as reading an event or sending a request, and
  // then it runs again on each round. The deadline is looked at between calls, so time spent
  // inside done() adds to the wait.
  template <typename Done>
  bool awaitBoard(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Sends one request and reads its whole answer. With kept it uses that connection, already
  // connected by the caller, and leaves it open; otherwise a fresh connection ends with this call.
  // It needs an answer that ends, so an event stream that opens is no use here. Errors in
  // connecting, writing or reading throw.
  http::response<http::string_body> exchange(http::request<http::string_body> request, beast::tcp_stream* kept = nullptr) {
    beast::tcp_stream fresh(clientContext_);
    beast::tcp_stream& stream = kept ? *kept : fresh;
    if (!kept) stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    boundReads(stream.socket());
    if (request.find(http::field::host) == request.end()) request.set(http::field::host, "127.0.0.1");
    // Sets Content-Length from the body, so it comes after the body is final.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is 8 MB, close to the listings of several
    // megabytes used here; 64 MiB leaves room.
    parser.body_limit(64u << 20);
    // An answer to HEAD carries the Content-Length of a body that is not sent. Without skip the
    // parser would wait for those bytes.
    parser.skip(request.method() == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  http::response<http::string_body> get(std::string target, http::verb method = http::verb::get) {
    return exchange(http::request<http::string_body>(method, target, 11));
  }

  // The type carries a charset parameter, so each use also shows that the board accepts the form
  // type with one. headers are set after it, so a field given there replaces an earlier one of the
  // same name. Without headers the post has neither Origin nor Sec-Fetch-Site.
  http::response<http::string_body> postWallet(std::string body,
                                               std::vector<std::pair<http::field, std::string>> headers = {}) {
    http::request<http::string_body> request(http::verb::post, "/api/wallet", 11);
    request.set(http::field::content_type, "application/x-www-form-urlencoded; charset=UTF-8");
    for (const auto& [field, value] : headers) request.set(field, value);
    request.body() = std::move(body);
    return exchange(std::move(request));
  }

  // The key goes into the target as it is, so callers write it percent-encoded where needed. The
  // status is expected to be 200 also for a coin that is not known.
  json::object history(std::string_view key) {
    const auto answer = get("/api/history?abrv=" + std::string(key));
    EXPECT_EQ(answer.result_int(), 200);
    return json::parse(answer.body()).as_object();
  }

  // Members go in reverse order: the server before the client it refers to, and the contexts after
  // whatever uses them. TearDown() has joined the thread by then.
  asio::io_context context_;
  // No thread runs this context. The test's own sockets use blocking calls alone, which need a
  // context to be made but not a running one.
  asio::io_context clientContext_;
  std::optional<FakeMarket> market_;
  std::optional<MarketClient> client_;
  std::optional<BoardServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// The query after "/" does not change the page: both targets must give the same bytes. HEAD has to
// announce the length of the full page while sending none of it.
TEST_F(BoardServerTest, ServesTheEmbeddedPageWithItsPolicy) {
  startBoard("{}\n");
  for (const char* target : {"/", "/?projector=1"}) {
    SCOPED_TRACE(target);
    const auto answer = get(target);
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(answer.body(), std::string(kPageBytes, kPageSize));
    EXPECT_EQ(answer.body().rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(answer.body().find("@BOARD_"), std::string::npos) << "a marker was left in the page";
    const std::string policy(answer["Content-Security-Policy"]);
    EXPECT_EQ(policy, pageSecurityPolicy());
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  }
  const auto head = get("/", http::verb::head);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], std::to_string(kPageSize));
  EXPECT_TRUE(head.body().empty());
}

TEST_F(BoardServerTest, RelaysTheListingAsItIsFromTheSharedPoll) {
  const std::string listing = "{\"ABC\":{\"Abrv\":\"\\u003c\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}}\n";
  startBoard(listing);
  for (int page = 0; page < 3; ++page) {
    const auto answer = get("/api/market");
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer.body(), listing);
    EXPECT_EQ(answer[http::field::content_type], "application/json");
    EXPECT_EQ(answer[http::field::cache_control], "no-store");
  }
  EXPECT_TRUE(marketRequestsBesidesPolls().empty()) << "a page's request went to the market";
}

// Every answer carries the board's own type, nosniff and a policy; a market
// that says text/html is relayed as JSON all the same.
TEST_F(BoardServerTest, EveryAnswerHasItsOwnTypeNosniffAndAPolicy) {
  // The stated length of 29 counts the 25 characters of the script element, the 2 braces and the 2
  // newlines.
  startBoardAnswering("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 29\r\n\r\n"
                      "<script>alert(1)</script>{}\n\n");
  const struct {
    http::verb method;
    const char* target;
    const char* type;
  } cases[] = {
      {http::verb::get, "/", "text/html; charset=utf-8"},
      {http::verb::get, "/api/market", "application/json"},
      {http::verb::head, "/api/market", "application/json"},
      {http::verb::get, "/api/history?abrv=ABC", "application/json"},
      {http::verb::get, "/api/history", "application/json"},
      {http::verb::post, "/api/wallet", "application/json"},
      {http::verb::get, "/nothing", "application/json"},
      {http::verb::post, "/api/events", "application/json"},
  };
  // The table mixes served, refused and failing requests and does not look at their status: the
  // three headers have to be there in each case. The post to /api/events is refused and so ends,
  // where a GET would open a stream that exchange() could not finish reading.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    http::request<http::string_body> request(c.method, c.target, 11);
    if (c.method == http::verb::post) request.set(http::field::content_type, "application/x-www-form-urlencoded");
    const auto answer = exchange(std::move(request));
    EXPECT_EQ(answer[http::field::content_type], c.type);
    EXPECT_EQ(answer["X-Content-Type-Options"], "nosniff");
    EXPECT_NE(answer["Content-Security-Policy"].find("default-src 'none'"), std::string::npos);
  }
  EXPECT_EQ(get("/api/market").body(), "<script>alert(1)</script>{}\n\n") << "the bytes are still relayed";
  EventReader stream(clientContext_, port_);
  // The leading \r\n ties a field to the start of its line. The policy has no \r\n at its end,
  // since further directives may follow default-src.
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "\r\nContent-Type: text/event-stream\r\n", "\r\nCache-Control: no-store\r\n",
                           "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nContent-Security-Policy: default-src 'none'"}) {
    EXPECT_NE(stream.head().find(line), std::string::npos) << line << " not in " << stream.head();
  }
  const Event first = stream.next();
  EXPECT_EQ(first.name, "market");
  EXPECT_EQ(first.data.at("reachable"), false) << "a listing that is no JSON object is no market";
}

// Follows one stream through the life of a listing: the whole market first, then a change, a
// removal and a new coin in one event, then nothing for quiet polls, then a removal alone.
TEST_F(BoardServerTest, EventsStartWithTheWholeMarketThenCarryOnlyChanges) {
  startBoard("{" + coinJson("AAA", 5) + "," + coinJson("BBB", 6) + "}\n");
  ASSERT_EQ(get("/api/market").result_int(), 200);  // the first poll has ended
  EventReader stream(clientContext_, port_);
  const Event first = stream.next();
  ASSERT_EQ(first.name, "market");
  EXPECT_EQ(first.data.at("reachable"), true);
  // Times the board adds are in milliseconds, while a coin's own Timestamp stays in seconds as the
  // market wrote it.
  EXPECT_GT(first.data.at("t").as_int64(), 1700000000000);
  const json::object& coins = first.data.at("coins").as_object();
  ASSERT_EQ(coins.size(), 2u);
  const json::object& aaa = coins.at("AAA").as_object();
  EXPECT_EQ(aaa.at("Abrv"), "AAA");
  EXPECT_EQ(aaa.at("Value"), 5);
  EXPECT_EQ(aaa.at("Amount"), 10);
  EXPECT_EQ(aaa.at("Timestamp"), 1700000000);
  // StartValue and StartTime describe the coin as the board first saw it. They are checked again
  // after the trade, where Value has gone from 5 to 7 and StartValue must still be 5.
  EXPECT_EQ(aaa.at("StartValue"), 5);
  const std::int64_t startTime = aaa.at("StartTime").as_int64();
  EXPECT_LE(startTime, first.data.at("t").as_int64());

  // A trade on AAA, BBB removed, a new coin with a name to escape.
  market_->setAnswer(marketAnswer("{" + coinJson("AAA", 7, 9) + ",\"C\\nC\":{\"Abrv\":\"\\u2028\\\"\",\"Value\":" +
                                  "9223372036854775807,\"Amount\":1,\"Timestamp\":2}}\n"));
  Event changes = stream.next();
  ASSERT_EQ(changes.name, "changes");
  const json::object& changed = changes.data.at("changed").as_object();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed.at("AAA").at("Value"), 7);
  EXPECT_EQ(changed.at("AAA").at("StartValue"), 5);
  EXPECT_EQ(changed.at("AAA").at("StartTime"), startTime);
  // The largest 64-bit value has to come through as an integer. By way of a double,
  // 9223372036854775807 would be rounded to 9223372036854775808.
  EXPECT_EQ(changed.at("C\nC").at("Value"), INT64_MAX);
  EXPECT_EQ(changed.at("C\nC").at("Abrv"), "\u2028\"");
  EXPECT_EQ(changes.data.at("removed"), json::array{"BBB"});

  // Quiet polls send nothing: the next event is the next change alone.
  awaitPolls(3);
  // AAA is written as it was, so the coming event must name no changed coin. Had one of the quiet
  // polls sent an event, next() would return that one here and the checks below would fail. The
  // removed list gives C\nC, the key in the listing, not the coin's Abrv.
  market_->setAnswer(marketAnswer("{" + coinJson("AAA", 7, 9) + "}\n"));
  changes = stream.next();
  ASSERT_EQ(changes.name, "changes");
  EXPECT_TRUE(changes.data.at("changed").as_object().empty());
  EXPECT_EQ(changes.data.at("removed"), json::array{"C\nC"});

  // A page that comes later starts with the market as it is now.
  EventReader later(clientContext_, port_);
  const Event now = later.next();
  ASSERT_EQ(now.name, "market");
  ASSERT_EQ(now.data.at("coins").as_object().size(), 1u);
  EXPECT_EQ(now.data.at("coins").at("AAA").at("Value"), 7);
}

// Streams that open while every coin changes at every poll, each just after
// a change reached the one before (while the market event made for that one
// is still fresh): the market event and the changes after it, applied in
// turn, change every coin each time, so no stream missed a change or saw one
// twice.
TEST_F(BoardServerTest, StreamsOpenedBetweenChangesMissNoneAndSeeNoneTwice) {
  BoardSettings settings = quickSettings();
  settings.poll.interval = std::chrono::milliseconds(100);
  startBoard(listingBody(3000, 100, 5), settings);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  // The two listings put each coin 100 apart, and the polls get them in turn. A stream that missed
  // a change, or got one twice, would see a coin keep its value: the difference would be 0 instead
  // of 100.
  market_->setAnswers({marketAnswer(listingBody(3000, 200, 5)), marketAnswer(listingBody(3000, 100, 5))});
  // Held by pointer because an EventReader cannot be moved: its streambuf can be neither copied
  // nor moved, and the vector grows while readers are in use.
  std::vector<std::unique_ptr<EventReader>> streams;
  std::vector<std::map<std::string, std::int64_t>> seen;
  // Opens one more stream and notes each coin's value from its market event. The stream and its
  // map are added together, so the same index finds both in readChanges().
  const auto open = [&] {
    streams.push_back(std::make_unique<EventReader>(clientContext_, port_));
    const Event first = streams.back()->next();
    ASSERT_EQ(first.name, "market");
    seen.emplace_back();
    for (const auto& [key, coin] : first.data.at("coins").as_object()) seen.back()[key] = coin.at("Value").as_int64();
    EXPECT_EQ(seen.back().size(), 3000u);
  };
  // Takes one changes event from a stream and applies it to what that page has seen. The value is
  // stored after the comparison, so the following event is measured against this one.
  const auto readChanges = [&](std::size_t page) {
    SCOPED_TRACE(page);
    const Event changes = streams[page]->next();
    ASSERT_EQ(changes.name, "changes");
    const json::object& changed = changes.data.at("changed").as_object();
    EXPECT_EQ(changed.size(), 3000u);
    for (const auto& [key, coin] : changed) {
      const std::int64_t value = coin.at("Value").as_int64();
      EXPECT_EQ(std::abs(value - seen[page][key]), 100) << key;
      seen[page][key] = value;
    }
  };
  open();
  // Reading a change from the newest stream before opening the next places each opening just
  // behind a change. This ends with 9 streams. The earlier ones are not read meanwhile, so their
  // events queue up, and the last loop takes the next one in order from each.
  for (std::size_t page = 0; page < 8; ++page) {
    readChanges(page);
    open();
  }
  for (std::size_t page = 0; page < streams.size(); ++page) readChanges(page);
}

// Checks that losing the market and finding it again are told by status events, and that the coins
// last seen are kept in between for a page that comes during the outage.
TEST_F(BoardServerTest, EventsSayWhenTheMarketIsDownAndBack) {
  startBoard("{" + coinJson("AAA", 5) + "}\n");
  ASSERT_EQ(get("/api/market").result_int(), 200);
  EventReader stream(clientContext_, port_);
  ASSERT_EQ(stream.next().name, "market");

  market_->setAnswer("");
  Event down = stream.next();
  ASSERT_EQ(down.name, "status");
  EXPECT_EQ(down.data.at("reachable"), false);
  // A status event stays small: reachable and one more member, with no coins in it.
  EXPECT_EQ(down.data.size(), 2u) << json::serialize(down.data);
  EXPECT_EQ(get("/api/market").result_int(), 502);

  EventReader whileDown(clientContext_, port_);
  const Event seen = whileDown.next();
  ASSERT_EQ(seen.name, "market");
  EXPECT_EQ(seen.data.at("reachable"), false);
  EXPECT_EQ(seen.data.at("coins").at("AAA").at("Value"), 5) << "the market as last seen";

  market_->setAnswer(marketAnswer("{" + coinJson("AAA", 6) + "}\n"));
  // Both pages get the same two events in the same order, first that the market is back and then
  // what changed. The one that opened during the outage started from value 5 as well, so the
  // change to 6 is news to both.
  for (EventReader* reader : {&stream, &whileDown}) {
    const Event up = reader->next();
    ASSERT_EQ(up.name, "status");
    EXPECT_EQ(up.data.at("reachable"), true);
    const Event changes = reader->next();
    ASSERT_EQ(changes.name, "changes");
    EXPECT_EQ(changes.data.at("changed").at("AAA").at("Value"), 6);
  }
}

// Even with no listing to show, the first event is a market event with an empty coins object, so a
// page starts the same way whatever the market's state.
TEST_F(BoardServerTest, ANeverReachedMarketGivesAnEmptyMarket) {
  startBoardAnswering("");
  awaitPolls(2);
  EventReader stream(clientContext_, port_);
  const Event first = stream.next();
  ASSERT_EQ(first.name, "market");
  EXPECT_EQ(first.data.at("reachable"), false);
  EXPECT_TRUE(first.data.at("coins").as_object().empty());
}

TEST_F(BoardServerTest, HistoryKeepsEachChangeAndForgetsARemovedCoin) {
  startBoard("{" + coinJson("AAA", 5, 10) + "}\n");
  ASSERT_EQ(get("/api/market").result_int(), 200);
  EventReader stream(clientContext_, port_);
  ASSERT_EQ(stream.next().name, "market");
  // First the price changes from 5 to 6, then the stock from 10 to 9 at the same price; both must
  // make a point. Waiting for the changes event before the next answer matters: without it the
  // second answer could replace the first before a poll saw it, and a point would be missing.
  for (const auto& [value, amount] : {std::pair{6, 10}, std::pair{6, 9}}) {
    market_->setAnswer(marketAnswer("{" + coinJson("AAA", value, amount) + "}\n"));
    ASSERT_EQ(stream.next().name, "changes");
  }
  json::object answer = history("AAA");
  EXPECT_EQ(answer.at("abrv"), "AAA");
  const json::array& points = answer.at("points").as_array();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].at("price"), 5);
  EXPECT_EQ(points[0].at("stock"), 10);
  EXPECT_EQ(points[1].at("price"), 6);
  EXPECT_EQ(points[2].at("stock"), 9);
  // Not strictly smaller: two changes may fall within the same millisecond.
  EXPECT_LE(points[0].at("t").as_int64(), points[1].at("t").as_int64());
  EXPECT_LE(points[1].at("t").as_int64(), points[2].at("t").as_int64());

  // A coin that is not known is no error: it has a history without points. A request that names no
  // coin is one, and abrv without an equals sign counts as naming none.
  EXPECT_EQ(history("NONE").at("points"), json::array());
  EXPECT_EQ(history("a%20b+c").at("abrv"), "a b c") << "the query value is decoded";
  for (const char* target : {"/api/history", "/api/history?coin=AAA", "/api/history?abrv"}) {
    SCOPED_TRACE(target);
    const auto missing = get(target);
    EXPECT_EQ(missing.result_int(), 400);
    EXPECT_EQ(missing.body().rfind("{\"error\":\"", 0), 0u) << missing.body();
  }

  // Dropping the coin from one listing must also drop its three points. The event is awaited
  // again, so that the board has seen the coin gone before it comes back; otherwise it would look
  // like a price change from 6 to 50.
  market_->setAnswer(marketAnswer("{}\n"));
  ASSERT_EQ(stream.next().name, "changes");
  EXPECT_EQ(history("AAA").at("points"), json::array());
  market_->setAnswer(marketAnswer("{" + coinJson("AAA", 50, 1) + "}\n"));
  ASSERT_EQ(stream.next().name, "changes");
  // Copied out, since the object that history() returns is gone at the end of the statement.
  // Above, the object is kept in answer so that points can refer to it.
  const json::array again = history("AAA").at("points").as_array();
  ASSERT_EQ(again.size(), 1u) << "a coin created again starts anew";
  EXPECT_EQ(again[0].at("price"), 50);
}

// Names that the market writes with escapes, and bytes of a request that
// are no UTF-8: every text the board writes parses as UTF-8 JSON (Boost's
// parser checks it) and carries the same characters; a byte that is no
// UTF-8 becomes U+FFFD.
TEST_F(BoardServerTest, WritesValidUtf8JsonWhateverTheBytes) {
  using namespace std::string_literals;
  // Each pair is a name as the market's JSON spells it and the characters it means. The s suffix
  // keeps the length: "\0 \x1f"s has 3 characters, where a plain literal would end at its first
  // zero byte.
  const std::pair<std::string, std::string> names[] = {
      {R"(\u0000 \u001f)", "\0 \x1f"s},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"s},
      {R"(<b>&amp;</b>)", "<b>&amp;</b>"s},
      {R"(\u2028\u2029)", "\xE2\x80\xA8\xE2\x80\xA9"s},
      {R"(q\"b\\s\/)", "q\"b\\s/"s},
      {"\xC3\xA9\\n\\t", "\xC3\xA9\n\t"s},
  };
  std::string listing = "{";
  for (const auto& [written, name] : names) {
    // A size of 1 means that just the opening brace is there, so the first coin gets no comma
    // before it.
    if (listing.size() > 1) listing += ",";
    listing += "\"" + written + "\":{\"Abrv\":\"" + written + "\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}";
  }
  startBoard(listing + "}\n");
  ASSERT_EQ(get("/api/market").result_int(), 200);
  EventReader stream(clientContext_, port_);
  const Event first = stream.next();
  ASSERT_EQ(first.name, "market");
  const json::object& coins = first.data.at("coins").as_object();
  EXPECT_EQ(coins.size(), std::size(names));
  for (const auto& [written, name] : names) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(coins.contains(name));
    EXPECT_EQ(coins.at(name).at("Abrv").as_string(), name);
  }
  market_->setAnswer(marketAnswer("{}\n"));
  const Event changes = stream.next();
  ASSERT_EQ(changes.name, "changes");
  EXPECT_EQ(changes.data.at("removed").as_array().size(), std::size(names));

  // Each byte that fits no valid sequence becomes a replacement character of its own: the two
  // bytes C0 AF give two, and the three bytes of an encoded surrogate give three. A zero byte is
  // valid and stays. The literal before "B" is split because B is a hex digit and would otherwise
  // be read as part of the escape.
  const std::pair<std::string, std::string> histories[] = {
      {"%FF", "\xEF\xBF\xBD"s},
      {"A%C0%AFB", "A\xEF\xBF\xBD\xEF\xBF\xBD" "B"s},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"s},
      {"%F0%9F%98%80%00", "\xF0\x9F\x98\x80\0"s},
      {"%3Cscript%3E", "<script>"s},
  };
  for (const auto& [query, abrv] : histories) {
    SCOPED_TRACE(query);
    const auto answer = get("/api/history?abrv=" + query);
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(json::parse(answer.body()).at("abrv").as_string(), abrv);
    // This looks at the raw body, while the line above compares the parsed text. The name <script>
    // must come back whole after parsing and yet show no < on the wire.
    EXPECT_EQ(answer.body().find('<'), std::string::npos) << "markup is escaped: " << answer.body();
  }
  // The stray byte is in a path or in a parameter the board does not use, so it may turn up in the
  // text of an error. The exact status is left open; what counts is that the body parses and has
  // an error member.
  for (const char* target : {"/%FF", "/api/history?coin=%FF", "/api/events/%FF"}) {
    SCOPED_TRACE(target);
    const auto answer = get(target);
    EXPECT_GE(answer.result_int(), 400);
    EXPECT_TRUE(json::parse(answer.body()).as_object().contains("error")) << answer.body();
  }
  // Calls the function directly, so the replacement is checked without a request around it. The
  // characters < and & must read the same after parsing.
  EXPECT_EQ(json::parse(jsonError("a byte \xFF and <&>")).at("error").as_string(), "a byte \xEF\xBF\xBD and <&>");
}

TEST_F(BoardServerTest, AnswersOnlyHostsThatNameTheBoard) {
  startBoard("{}\n");
  const struct {
    const char* host;
    int status;
  } cases[] = {
      {"127.0.0.1:8080", 200}, {"[::1]:1", 200}, {"localhost", 200},
      {"board.example", 200},  {"evil.example", 421}, {"evil.example:8080", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const char* target : {"/", "/api/market", "/api/events", "/api/history?abrv=A"}) {
      http::request<http::string_body> request(http::verb::get, target, 11);
      request.set(http::field::host, c.host);
      if (c.status == 200 && std::string_view(target) == "/api/events") continue;  // a stream does not end
      const auto answer = exchange(std::move(request));
      EXPECT_EQ(answer.result_int(), c.status) << target;
    }
  }
}

// Covers three things at once: the credentials travel from the form body to the market's query,
// the hash is taken out of the answer, and posts from other origins stop at the board.
TEST_F(BoardServerTest, WalletGoesToTheMarketFromTheBodyOnlyAndFromTheBoardsOwnPage) {
  startBoard(kWalletAnswer);
  const auto answer = postWallet("username=trader&password=p%26w+x%3D",
                                 {{http::field::origin, "http://127.0.0.1"}, {http::field::sec_fetch_site, "same-origin"}});
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "{\"Name\":\"trader\",\"Money\":998,\"Coins\":{\"CORV\":2}}\n");
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  // One sign of another origin is enough. In the last case the Origin is the board's own, yet
  // same-site in Sec-Fetch-Site still refuses the post.
  const std::vector<std::pair<http::field, std::string>> crossOrigin[] = {
      {{http::field::origin, "http://evil.example"}},
      {{http::field::origin, "null"}},
      {{http::field::sec_fetch_site, "cross-site"}},
      {{http::field::origin, "http://127.0.0.1"}, {http::field::sec_fetch_site, "same-site"}},
  };
  for (const auto& headers : crossOrigin) {
    SCOPED_TRACE(headers.front().second);
    const auto refused = postWallet("username=trader&password=pw", headers);
    EXPECT_EQ(refused.result_int(), 403);
    EXPECT_EQ(refused.body().rfind("{\"error\":\"", 0), 0u) << refused.body();
  }
  const auto requests = marketRequestsBesidesPolls();
  ASSERT_EQ(requests.size(), 1u) << "a refused post reached the market";
  // The form is decoded and encoded anew rather than copied: the + for a space arrives as %20,
  // while %26 and %3D keep the & and = of the password from being read as separators.
  EXPECT_EQ(requests[0].rfind("GET /view_wallet?username=trader&password=p%26w%20x%3D HTTP/1.1\r\n", 0), 0u)
      << requests[0];
}

// Each post becomes a GET with the form's fields in the query, and /api/register maps to
// /register_user. Unlike a wallet, the answer is relayed byte for byte. An exchange ends before
// the next begins, so the market's requests can be compared by position.
TEST_F(BoardServerTest, RelaysAPlayersRequestsToTheMarketsOfTheSameMeaning) {
  constexpr char kCoin[] = "{\"Abrv\":\"CORV\",\"Value\":520,\"Amount\":38,\"Signature\":\"\",\"Timestamp\":1,\"Metadata\":\"m\"}\n";
  startBoard(kCoin);
  const std::pair<const char*, const char*> posts[] = {
      {"/api/register", "username=trader&password=pw"},
      {"/api/buy", "abrv=CORV&username=trader&password=pw&amt=2"},
      {"/api/sell", "abrv=CORV&username=trader&password=pw&amt=1"},
  };
  for (const auto& [path, body] : posts) {
    SCOPED_TRACE(path);
    http::request<http::string_body> request(http::verb::post, path, 11);
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.set(http::field::origin, "http://127.0.0.1");
    request.body() = body;
    const auto answer = exchange(std::move(request));
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(answer.body(), kCoin) << "the market's answer as it is";
  }
  const auto requests = marketRequestsBesidesPolls();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET /register_user?username=trader&password=pw HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind("GET /buy?abrv=CORV&username=trader&password=pw&amt=2 HTTP/1.1\r\n", 0), 0u)
      << requests[1];
  EXPECT_EQ(requests[2].rfind("GET /sell?abrv=CORV&username=trader&password=pw&amt=1 HTTP/1.1\r\n", 0), 0u)
      << requests[2];
}

TEST_F(BoardServerTest, ReadsWalletAnswersUpToTheirBound) {
  BoardSettings settings = quickSettings();
  settings.walletAnswerBytes = 4096;
  // Spaces are put in before the last brace and newline, where JSON allows them, so the answer
  // stays a valid wallet while growing to exactly 4096 bytes. That size must still pass. One space
  // more in front makes 4097 and must give 502, so the bound is inclusive. The bytes counted are
  // the market's, PasswordHash included.
  std::string atBound = kWalletAnswer;
  atBound.insert(atBound.size() - 2, std::string(4096 - atBound.size(), ' '));
  ASSERT_EQ(atBound.size(), 4096u);
  startBoard(atBound, settings);
  EXPECT_EQ(postWallet("username=trader&password=pw").result_int(), 200);
  market_->setAnswer(marketAnswer(" " + atBound));
  const auto over = postWallet("username=trader&password=pw");
  EXPECT_EQ(over.result_int(), 502);
  EXPECT_NE(over.body().find("larger than 4096 bytes"), std::string::npos) << over.body();
}

TEST_F(BoardServerTest, RefusesWhatItDoesNotServe) {
  startBoard("{}\n");
  struct Case {
    http::verb method;
    const char* target;
    const char* contentType;
    std::string body;
    int status;
    const char* allow;
  };
  // A trailing slash makes another path, hence 404. The method is judged before the type: a GET on
  // /api/wallet gets 405 although it has no form type. The event stream allows GET without HEAD.
  // The last body is 16 * 1024 + 1 = 16385 bytes, one over the bound.
  const Case cases[] = {
      {http::verb::get, "/list_coins", "", "", 404, ""},
      {http::verb::get, "/index.html", "", "", 404, ""},
      {http::verb::get, "/api", "", "", 404, ""},
      {http::verb::get, "/api/market/", "", "", 404, ""},
      {http::verb::get, "/api/events/", "", "", 404, ""},
      {http::verb::post, "/", "", "", 405, "GET, HEAD"},
      {http::verb::delete_, "/api/market", "", "", 405, "GET, HEAD"},
      {http::verb::head, "/api/events", "", "", 405, "GET"},
      {http::verb::post, "/api/history?abrv=A", "", "", 405, "GET, HEAD"},
      {http::verb::get, "/api/wallet?username=trader&password=pw", "", "", 405, "POST"},
      {http::verb::post, "/api/wallet", "application/json", "{\"username\":\"trader\"}", 415, ""},
      {http::verb::get, "/api/buy", "", "", 405, "POST"},
      {http::verb::put, "/api/register", "", "", 405, "POST"},
      {http::verb::post, "/api/sell", "text/plain", "abrv=ABC", 415, ""},
      {http::verb::post, "/api/wallet", "application/x-www-form-urlencoded", std::string(16 * 1024 + 1, 'a'), 413, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    http::request<http::string_body> request(c.method, c.target, 11);
    if (*c.contentType) request.set(http::field::content_type, c.contentType);
    request.body() = c.body;
    const auto answer = exchange(std::move(request));
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer[http::field::allow], c.allow);
    EXPECT_EQ(answer[http::field::content_type], "application/json");
    // An answer to HEAD has no body in which to look for the error.
    if (c.method != http::verb::head) {
      EXPECT_EQ(answer.body().rfind("{\"error\":\"", 0), 0u) << answer.body();
    }
  }
  EXPECT_TRUE(marketRequestsBesidesPolls().empty()) << "a refused request reached the market";
}

TEST_F(BoardServerTest, KeepsTheConnectionAlive) {
  startBoard("{}\n");
  beast::tcp_stream stream(clientContext_);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  for (int i = 0; i < 3; ++i) {
    // Passing the stream makes exchange() send on the open connection instead of making a new one.
    // A board that closed after an answer would make the next round throw.
    const auto answer = exchange(http::request<http::string_body>(http::verb::get, "/api/market", 11), &stream);
    EXPECT_EQ(answer.body(), "{}\n");
    EXPECT_TRUE(answer.keep_alive());
  }
}

// A client that connects and never reads, with a small receive buffer so
// that the kernel holds little for it.
tcp::socket silentClient(asio::io_context& context, std::uint16_t port, std::string_view request,
                         int receiveBuffer = 4096) {
  tcp::socket socket(context);
  // Opened by hand so that the receive buffer is set before connecting: TCP settles its window
  // scaling during the handshake, and a later change would come too late for it. With 0 or less
  // the system's default stays. The caller must keep the returned socket, since destroying it
  // closes the connection.
  socket.open(tcp::v4());
  if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  asio::write(socket, asio::buffer(request));
  return socket;
}

// One answer as it came on the wire.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits what a connection received into its answers (each with a Content-Length).
std::vector<RawAnswer> splitAnswers(std::string received) {
  std::vector<RawAnswer> answers;
  while (!received.empty()) {
    // An answer must begin with the version and have a complete head. Otherwise the failure is
    // recorded and the answers found so far are returned.
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos || received.rfind("HTTP/1.", 0) != 0) {
      ADD_FAILURE() << "not an answer: " << received.substr(0, 200);
      break;
    }
    RawAnswer answer;
    answer.head = received.substr(0, end + 4);
    // "HTTP/1.1 " is 9 characters, so the 3 after it are the status. Below, 18 is the length of
    // "\r\nContent-Length: ". Without that field the body counts as empty, and bytes that follow
    // are tried as the next answer.
    answer.status = std::stoi(answer.head.substr(9, 3));
    const std::size_t length = answer.head.find("\r\nContent-Length: ");
    const std::size_t size = length == std::string::npos ? 0 : std::stoul(answer.head.substr(length + 18));
    answer.body = received.substr(end + 4, size);
    // Removes this answer, so that the loop finds the next one at the start. If the body was cut
    // short, erase() stops at the end of the string and the loop ends.
    received.erase(0, end + 4 + size);
    answers.push_back(std::move(answer));
  }
  return answers;
}

// Sends bytes on a new connection, ends the sending side, and reads until the board closes.
std::string sendAndReadAll(asio::io_context& context, std::uint16_t port, const std::string& bytes) {
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  boundReads(socket);
  boost::system::error_code ec;
  // Errors of the write and the shutdown are ignored on purpose: the board may refuse and close
  // before it has read everything, as with a target of 200 KB. Whatever it answered is still read
  // below.
  asio::write(socket, asio::buffer(bytes), ec);
  // Ending the sending side tells the board that no request follows, so it closes also after an
  // answer that would have kept the connection alive. Without it the loop below would have no end
  // to wait for.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string received;
  std::array<char, 65536> buffer;
  for (;;) {
    const std::size_t read = socket.read_some(asio::buffer(buffer), ec);
    received.append(buffer.data(), read);
    if (ec) break;
  }
  return received;
}

TEST_F(BoardServerTest, DropsAStreamThatDoesNotReadAndKeepsTheOthers) {
  BoardSettings settings = quickSettings();
  // 256 KiB holds one changes event of some 200 kB but not two, so a page that stops reading is
  // soon over its budget.
  settings.streams.unsentPerStream = 256 * 1024;
  startBoard(listingBody(2000, 100, 5), settings);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  // A market trading every coin at every poll: each changes event is some 200 kB.
  market_->setAnswers({marketAnswer(listingBody(2000, 100, 5)), marketAnswer(listingBody(2000, 200, 4))});
  tcp::socket silent = silentClient(clientContext_, port_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EventReader reading(clientContext_, port_);
  ASSERT_EQ(reading.next().name, "market");
  std::size_t largestUnsent = 0;
  EXPECT_TRUE(awaitBoard([&] {
    const auto [streams, unsent] = streamsAndUnsent();
    largestUnsent = std::max(largestUnsent, unsent);
    // The reading page has to take its events while the test waits, or it would run over the same
    // budget and be dropped as well.
    reading.next();
    return streams == 1;
  })) << "the silent stream is still open";
  // Two streams at most: the silent one's budget and events on the way to the reading one.
  EXPECT_LE(largestUnsent, 2 * settings.streams.unsentPerStream + 2 * 250 * 1024);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reading.next().name, "changes") << "the reading page goes on";
}

// Events count once however many streams queue them: pages that share a
// market event larger than the budget all get it, while a new one waits
// until the pages before it have taken theirs.
TEST_F(BoardServerTest, TurnsStreamsAwayOverTheBudgetInAll) {
  BoardSettings settings = quickSettings();
  // The budget of 100 KiB is far below a single market event of some 7 MB, so the first two pages
  // get in by sharing one event, not by fitting.
  settings.streams.unsentInAll = 100 * 1024;
  settings.poll.interval = std::chrono::milliseconds(1000);  // long enough for both pages to share the event
  startBoard(listingBody(60000, 100, 5), settings);  // a market event of some 7 MB, more than a socket's buffers take
  ASSERT_EQ(get("/api/market").result_int(), 200);
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  tcp::socket first = silentClient(clientContext_, port_, request);
  tcp::socket sharing = silentClient(clientContext_, port_, request);
  ASSERT_TRUE(awaitBoard([&] { return streamsAndUnsent().first == 2; })) << "pages sharing one event both open";
  // 8 MiB lies between one event and two: counted once for each page, the same event would come to
  // some 14 MB.
  EXPECT_LT(streamsAndUnsent().second, 8u << 20) << "the shared event counts once";
  // Once the event is an interval old, a new page gets one of its own: no room for it yet.
  std::this_thread::sleep_for(settings.poll.interval * 2);
  // exchange() can read this because a refusal has an end. Retry-After tells the page to come back
  // after a second.
  const auto answer = get("/api/events");
  EXPECT_EQ(answer.result_int(), 503);
  EXPECT_EQ(answer[http::field::retry_after], "1");
  first.close();
  sharing.close();
  // Waits until the board itself has noticed both closings, since the budget is given back there
  // and not when the test closes its sockets.
  ASSERT_TRUE(awaitBoard([&] { return streamsAndUnsent().first == 0; }));
  EventReader reader(clientContext_, port_);
  EXPECT_EQ(reader.next().name, "market") << "room again once the pages before have gone";
}

TEST_F(BoardServerTest, SlowListingClientsHoldEarlierListingsOnlyWithinTheirBudget) {
  BoardSettings settings = quickSettings();
  // 1 MiB is less than one listing of some 5 MB, so a single slow client on an outdated listing is
  // enough to exceed it. While its listing was the current one, requests were still answered.
  settings.poll.heldListingBytes = 1u << 20;
  const std::string big = listingBody(60000, 100, 5);  // some 5 MB, more than a socket's buffers take
  startBoard(big, settings);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  tcp::socket slow = silentClient(clientContext_, port_, "GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The market moves on: the listing the slow client holds is an earlier one now.
  market_->setAnswer(marketAnswer(listingBody(60000, 200, 5)));
  http::response<http::string_body> answer;
  // The refusal starts once a poll has brought the new listing, so the request is repeated until
  // then. The assignment keeps the last answer for the Retry-After check below.
  EXPECT_TRUE(awaitBoard([&] { return (answer = get("/api/market")).result_int() == 503; }));
  EXPECT_EQ(answer[http::field::retry_after], "1");
  slow.close();
  EXPECT_TRUE(awaitBoard([&] { return get("/api/market").result_int() == 200; })) << "the budget came back";
}

// Connections that never finish their head (one over the old default of
// 1,024 descriptors) do not lock a new client out.
TEST_F(BoardServerTest, UnfinishedHeadsDoNotLockNewClientsOut) {
  constexpr int kUnfinished = 1030;
  // Both ends of a connection are in this process, so 1030 clients need 2060 descriptors; the 200
  // more leave room for the rest of the program, 2260 in all.
  if (raiseOpenFileLimit() < 2 * kUnfinished + 200) GTEST_SKIP() << "too few descriptors for both ends here";
  startBoard("{}\n");
  std::vector<tcp::socket> unfinished;
  for (int i = 0; i < kUnfinished; ++i) {
    unfinished.emplace_back(clientContext_);
    unfinished.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    // The text ends after the Host line, without the blank line that would finish the head, so the
    // board goes on waiting on each of these connections.
    asio::write(unfinished.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  }
  const auto answer = get("/api/market");
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), "{}\n");
}

}  // namespace
}  // namespace corvane::board

namespace corvane::board {
namespace {

// The service's framing rules: what another server could read otherwise is
// refused and the connection closed, so no request hides in another's body.
TEST_F(BoardServerTest, ReadsRequestsByTheServicesFramingRules) {
  startBoard("{}\n");
  ASSERT_EQ(get("/api/market").result_int(), 200);
  const std::string hidden = "GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  // Puts a complete request where the body belongs. If the board took the framing otherwise than
  // the case expects, it would answer that request too, and the count of answers would be wrong.
  const auto post = [&](const std::string& fields) {
    return "POST /api/wallet HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + hidden;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;  // the answers, in order
    bool closes = true;         // the last one closes the connection
  };
  // The refusals close the connection, since what follows on it can no longer be told apart. In
  // the absolute-form case the framing is sound, so the second request is answered in its turn.
  // The target of 200 KB comes with a foreign Host and still gets 414: its length is judged first.
  const Case cases[] = {
      {"Transfer-Encoding gzip", post("Transfer-Encoding: gzip\r\n"), {400}},
      {"Transfer-Encoding chunked, gzip", post("Transfer-Encoding: chunked, gzip\r\n"), {400}},
      {"Transfer-Encoding with Content-Length", post("Transfer-Encoding: chunked\r\n" + length), {400}},
      {"HTTP/1.1 without Host", "GET /api/market HTTP/1.1\r\n\r\n", {400}},
      {"two Host fields, the second foreign",
       "GET /api/market HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", {400}},
      {"HTTP/1.0 with Transfer-Encoding, kept alive",
       "POST /api/market HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       {405}},
      {"absolute-form target", "GET http://127.0.0.1:1/api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + hidden,
       {200, 200}, false},
      {"target of 200 KB", "GET /api/history?abrv=" + std::string(200000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {414}},
      {"head of 20 KB", "GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
       {431}},
      {"body over 16 KiB", post("Content-Length: 16385\r\n") + std::string(16385, 'b'), {413}},
      {"a path to make canonical", "GET //api/market?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {301}, false},
      {"a target that is no path", "GET api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {400}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RawAnswer> answers = splitAnswers(sendAndReadAll(clientContext_, port_, c.bytes));
    ASSERT_EQ(answers.size(), c.statuses.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, c.statuses[i]) << answers[i].head << answers[i].body;
      EXPECT_NE(answers[i].head.find("\r\nDate: "), std::string::npos) << answers[i].head;
      EXPECT_EQ(answers[i].body.rfind(answers[i].status == 200 ? "{}" : "{\"error\":\"", 0), 0u) << answers[i].body;
    }
    // Looks at the header rather than at the closing itself, because sendAndReadAll() makes the
    // board close in both cases.
    EXPECT_EQ(answers.back().head.find("\r\nConnection: close\r\n") != std::string::npos, c.closes);
  }
  const auto moved = splitAnswers(sendAndReadAll(clientContext_, port_, "GET //api/market?x=1 HTTP/1.1\r\nHost: [::1]\r\n\r\n"));
  ASSERT_EQ(moved.size(), 1u);
  // The two slashes become one and the query stays. The location is a path without a host, so
  // nothing from the Host field gets into it.
  EXPECT_NE(moved[0].head.find("\r\nLocation: /api/market?x=1\r\n"), std::string::npos) << moved[0].head;
}

// A page that takes no byte, pings included, is gone: its stream closes
// while a page that reads keeps its own.
TEST_F(BoardServerTest, ClosesAStreamWhosePageTakesNothing) {
  BoardSettings settings = quickSettings();
  settings.streams.pingInterval = std::chrono::milliseconds(50);
  settings.streams.stallTimeout = std::chrono::milliseconds(1000);
  startBoard(listingBody(10000, 100, 5), settings);  // a first event larger than the socket buffers take
  ASSERT_EQ(get("/api/market").result_int(), 200);
  tcp::socket silent = silentClient(clientContext_, port_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Makes sure that the silent stream was open at all; otherwise the later wait for a count of 1
  // could pass without anything having been closed.
  ASSERT_TRUE(awaitBoard([&] { return streamsAndUnsent().first == 1; })) << "the silent page's stream opens";
  EventReader reading(clientContext_, port_);
  ASSERT_EQ(reading.next().name, "market");
  // One stream stays, and it is the reading page's: it goes on.
  EXPECT_TRUE(awaitBoard([&] { return streamsAndUnsent().first == 1; })) << "the silent page's stream stays";
  // Going from 100 to 101 changes the coins, so an event must follow. next() passes over the pings
  // that piled up during the wait.
  market_->setAnswer(marketAnswer(listingBody(10000, 101, 5)));
  EXPECT_EQ(reading.next().name, "changes") << "the reading page goes on";
}

// A page that reads slowly but steadily gets a first event that takes it
// much longer than the write time-out: the deadline is on progress.
TEST_F(BoardServerTest, AStreamsWriteDeadlineMeasuresProgress) {
  BoardSettings settings = quickSettings();
  settings.streams.writeTimeout = std::chrono::milliseconds(1000);
  startBoard(listingBody(30000, 100, 5), settings);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  tcp::socket slow =
      silentClient(clientContext_, port_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 64 * 1024);
  boundReads(slow);
  std::string received;
  std::array<char, 65536> buffer;
  const auto started = std::chrono::steady_clock::now();
  // At most 640 KB a second: the first event of some 3.5 MB takes far longer than the deadline.
  while (received.find("\n\n", received.find("event: market")) == std::string::npos) {
    boost::system::error_code ec;
    const std::size_t read = slow.read_some(asio::buffer(buffer), ec);
    ASSERT_FALSE(ec) << "the stream was cut after " << received.size() << " bytes: " << ec.message();
    received.append(buffer.data(), read);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
  }
  // Shows that the case measured something: at 65536 bytes each 100 milliseconds, 3.5 MB need more
  // than 5 seconds, well past three times the deadline of 1 second.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 3 * settings.streams.writeTimeout);
}

// Players' requests on their way to the market are bounded: past the bound, 503.
TEST_F(BoardServerTest, RelaysAtMostSoManyPlayersRequestsAtOnce) {
  // The market keeps its connections open after answering. Closing them would end the stalled
  // wallet answers and free their places before the bound is reached.
  startBoardAnswering(marketAnswer("{}\n"), quickSettings(), FakeMarket::Then::kStayOpen);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  // Wallets from a market that stalls mid-answer.
  market_->answerTargetsStartingWith("/view_wallet", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
  const std::string post =
      "POST /api/wallet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\na=b";
  std::vector<tcp::socket> waiting;
  for (std::size_t i = 0; i < kMaxRelays; ++i) waiting.push_back(silentClient(clientContext_, port_, post));
  // Having sent the posts is not enough. Once the market has received kMaxRelays of them, the
  // places are known to be taken and the next post must be refused.
  ASSERT_TRUE(awaitBoard([&] { return market_->requestsStartingWith("GET /view_wallet") == kMaxRelays; }));
  const auto answers = splitAnswers(sendAndReadAll(clientContext_, port_, post));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_NE(answers[0].head.find("\r\nRetry-After: 1\r\n"), std::string::npos);
}

// When accepting finds no descriptor left, the connection that has waited
// longest on its client gives way to the new one.
TEST_F(BoardServerTest, ANewClientTakesTheDescriptorOfTheLongestWaiting) {
  // No poll while descriptors are short: one that fails for want of them
  // would make the listing a 502.
  BoardSettings settings = quickSettings();
  settings.poll.interval = std::chrono::seconds(600);
  startBoard("{}\n", settings);
  ASSERT_EQ(get("/api/market").result_int(), 200);
  std::vector<tcp::socket> unfinished;
  for (int i = 0; i < 20; ++i) {
    unfinished.emplace_back(clientContext_);
    unfinished.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    // No Host and no blank line: these requests stay unfinished, and the first one opened is the
    // one that has waited longest.
    asio::write(unfinished.back(), asio::buffer(std::string("GET /api/market HTTP/1.1\r\n")));
    boundReads(unfinished.back());
  }
  ASSERT_EQ(get("/api/market").result_int(), 200);  // accepted after them: they are all the board's now
  tcp::socket newcomer(clientContext_);
  newcomer.open(tcp::v4());  // its own descriptor, taken while there are some
  // No descriptor left for this process, whose ends are the board's too: the
  // limit falls to the lowest number free.
  const int lowestFree = ::dup(0);
  // dup() returns the lowest number free, so the numbers below it are taken. The limit is one more
  // than the highest number allowed: with 60 as the lowest free, a limit of 60 leaves 0 to 59,
  // which are in use, and the next accept finds none.
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Just the soft limit is lowered. The hard one stays as it was, so the saved value can be set
  // again without privileges.
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  boost::system::error_code ec;
  // From here until the limit is restored the calls report through ec and nothing asserts, so
  // neither an exception nor an early return can leave the process short of descriptors. The
  // connect succeeds before the board accepts, as the system completes it for the listening
  // socket.
  newcomer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
  asio::write(newcomer, asio::buffer(std::string("GET /api/market HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), ec);
  boundReads(newcomer);
  std::array<char, 4096> answer{};
  // One read is enough: the start of the answer holds the status line that is checked.
  const std::size_t read = newcomer.read_some(asio::buffer(answer), ec);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(ec) << ec.message();
  const std::string newcomerAnswer(answer.data(), read);
  EXPECT_EQ(newcomerAnswer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << newcomerAnswer;
  unfinished.front().read_some(asio::buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::eof) << "the longest waiting gave way";
  // This connection should still be open with nothing to read. Without non-blocking mode the read
  // would wait; with it, would_block tells an open connection from a closed one.
  unfinished.back().non_blocking(true);
  unfinished.back().read_some(asio::buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::would_block) << "the newest waiting stays";
}

}  // namespace
}  // namespace corvane::board
