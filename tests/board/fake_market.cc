// A scripted market for the board's tests: listens on loopback, reads each
// request head, then answers it with given bytes, or with some and then silence.
#include "fake_market.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace corvane::board::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Goes through parseMarketUrl so that tests get the address in the form parsing a URL yields.
MarketAddress loopbackAddress(std::uint16_t port) {
  std::string error;
  return *parseMarketUrl("http://127.0.0.1:" + std::to_string(port), error);
}

}  // namespace

// Port 0 lets the system choose a free port, which address() reads back. The answer is set before
// the first accept, so a request always finds one to take. The handlers capture this, so the
// market must outlive their running.
FakeMarket::FakeMarket(asio::io_context& context, std::string answer, Then then)
    : context_(context), acceptor_(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), then_(then) {
  setAnswer(std::move(answer));
  accept();
}

// The list must not be empty, as answerNow() indexes it and divides by its size. A write under way
// keeps its own share of the old answer, and the new list starts from its first.
void FakeMarket::setAnswers(std::vector<std::string> answers) {
  std::vector<std::shared_ptr<const std::string>> shared;
  for (std::string& answer : answers) shared.push_back(std::make_shared<const std::string>(std::move(answer)));
  const std::lock_guard<std::mutex> hold(answerMutex_);
  answers_ = std::move(shared);
  next_ = 0;
}

// Counts heads read, before their answers are written, so it can run ahead of answersSent().
std::size_t FakeMarket::requestCount() {
  const std::lock_guard<std::mutex> hold(answerMutex_);
  return requestCount_;
}

// Counts writes that completed without error: the bytes were handed to the socket, not necessarily
// read by the client.
std::size_t FakeMarket::answersSent() {
  const std::lock_guard<std::mutex> hold(answerMutex_);
  return answersSent_;
}

// Prefixes are tried in the order added and the first match wins, so a longer prefix must be added
// before a shorter one that covers it.
void FakeMarket::answerTargetsStartingWith(std::string prefix, std::string answer) {
  auto shared = std::make_shared<const std::string>(std::move(answer));
  const std::lock_guard<std::mutex> hold(answerMutex_);
  answersByTarget_.emplace_back(std::move(prefix), std::move(shared));
}

// Matches from the start of the head, method included: "GET /a", not "/a".
std::size_t FakeMarket::requestsStartingWith(std::string_view prefix) {
  const std::lock_guard<std::mutex> hold(answerMutex_);
  std::size_t count = 0;
  for (const std::string& request : requests_) count += request.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

std::shared_ptr<const std::string> FakeMarket::answerNow(std::string_view head) {
  const std::lock_guard<std::mutex> hold(answerMutex_);
  ++requestCount_;
  requests_.emplace_back(head);
  // In "GET /a HTTP/1.1" the space is at 3, so the view starts at "/a" and runs to the end of the
  // head, which is enough for comparing prefixes.
  const std::string_view target = head.substr(head.find(' ') + 1);
  for (const auto& [prefix, answer] : answersByTarget_) {
    if (target.rfind(prefix, 0) == 0) return answer;
  }
  std::shared_ptr<const std::string> answer = answers_[next_];
  // Three answers go out as 0, 1, 2, 0; a request answered by its target returns above and does
  // not advance the turn.
  next_ = (next_ + 1) % answers_.size();
  return answer;
}

std::string marketAnswer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// Prices rise by one a coin and stock is shared: 2 coins at price 10 and stock 5 give C0 at 10 and
// C1 at 11, both with 5. No coins gives an empty object.
std::string listingBody(int coins, long long price, long long stock) {
  std::string body = "{";
  for (int i = 0; i < coins; ++i) {
    if (i > 0) body += ",";
    const std::string key = "C" + std::to_string(i);
    body += "\"" + key + "\":{\"Abrv\":\"" + key + "\",\"Value\":" + std::to_string(price + i) +
            ",\"Amount\":" + std::to_string(stock) + ",\"Timestamp\":1700000000}";
  }
  return body + "}\n";
}

std::string compactListingBody(int coins, int amount) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string body = "{";
  // An entry takes at most 59 bytes with its comma when amount is not negative, so one reservation
  // covers the body.
  body.reserve(60 * static_cast<std::size_t>(coins) + 2);
  for (int i = 0; i < coins; ++i) {
    if (i > 0) body += ',';
    // The index in base 36, four digits wide: 37 gives "0011". Keys stay distinct up to 1,679,616
    // coins, then repeat.
    const char key[] = {kDigits[i / 46656 % 36], kDigits[i / 1296 % 36], kDigits[i / 36 % 36], kDigits[i % 36], 0};
    body.append("\"").append(key).append("\":{\"Abrv\":\"").append(key).append("\",\"Value\":");
    // Prices stay within 10 to 99 and the amount is cut to its last digit, keeping entries equally
    // long.
    body.append(std::to_string(10 + i % 90)).append(",\"Amount\":").append(std::to_string(amount % 10));
    body.append(",\"Timestamp\":1}");
  }
  return body.append("}\n");
}

MarketAddress FakeMarket::address() const { return loopbackAddress(acceptor_.local_endpoint().port()); }

// Each accept starts the next one, until an error such as a closed acceptor ends the chain. The
// handler's share of the connection keeps the socket alive meanwhile.
void FakeMarket::accept() {
  auto connection = std::make_shared<Connection>(context_);
  acceptor_.async_accept(connection->socket, [this, connection](error_code ec) {
    if (ec) return;
    serve(connection);
    accept();
  });
}

// Reads one head and answers it once; no further request is read from the connection.
void FakeMarket::serve(const std::shared_ptr<Connection>& connection) {
  asio::async_read_until(connection->socket, connection->head, "\r\n\r\n",
                         [this, connection](error_code ec, std::size_t size) {
                           if (ec) return;
                           const auto bytes = connection->head.data();
                           // The read may take in bytes past the blank line, so only the first
                           // size bytes are the head.
                           const std::string head(asio::buffers_begin(bytes), asio::buffers_begin(bytes) + size);
                           auto answer = answerNow(head);
                           // The write does not copy the buffer: the handler holds answer so that
                           // its bytes last even if setAnswers() replaces the list.
                           asio::async_write(connection->socket, asio::buffer(*answer),
                                             [this, connection, answer](error_code ec, std::size_t) {
                                               if (!ec) {
                                                 const std::lock_guard<std::mutex> hold(answerMutex_);
                                                 ++answersSent_;
                                               }
                                               // Holding the connection keeps its socket open, so
                                               // the client meets silence rather than an end of
                                               // stream.
                                               if (then_ == Then::kStayOpen) return held_.push_back(connection);
                                               error_code ignored;
                                               // Ends the sending side after the answer, so the
                                               // client reads all of it and then the end.
                                               connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                                             });
                         });
}

// Bound but never listening: connections to the port are refused, while the binding keeps the port
// from being handed to another socket.
RefusingPort::RefusingPort(asio::io_context& context) : socket_(context) {
  socket_.open(tcp::v4());
  socket_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
}

MarketAddress RefusingPort::address() const { return loopbackAddress(socket_.local_endpoint().port()); }

}  // namespace corvane::board::testing
