// The connection's edge: a handler that throws ends its own connection with a
// 500, while other connections, and new ones, are served on; a request's
// answer owes nothing to the request before it.
#include "http/http_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// While armed, one allocation of exactly this many bytes fails, on whichever
// thread: a size no buffer of the connection grows to (they double), and the
// copy of a request target one byte shorter.
constexpr std::size_t kFailingAllocation = 200001;
std::atomic<bool> failAllocation{false};
// While set, the next allocation of this thread fails, whatever its size.
thread_local bool failThisThreadsNextAllocation = false;

}  // namespace

// The replacement pair below allocates with malloc and frees with free,
// which the compiler cannot see through the library's inlined news.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (size == kFailingAllocation && failAllocation.exchange(false)) throw std::bad_alloc();
  if (std::exchange(failThisThreadsNextAllocation, false)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace corvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A server of the given routes on a loopback port, run on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(const RouteTable& routes, std::size_t heldBudget = 64 << 20)
      : budget_(64 << 20),
        held_(heldBudget),
        shared_{routes, budget_, held_, idle_}, acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LoopbackServer() {
    context_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      serveConnection(std::move(socket), shared_);
      accept();
    });
  }

  HeadBudget budget_;
  HeldBudget held_;
  IdleConnections idle_;
  ConnectionShared shared_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A blocking client whose every wait ends after ten seconds.
class Client {
 public:
  explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }

  // Sends a request of target and returns one answer's head and body, as far as it came.
  std::string ask(const std::string& target, const std::string& method = "GET") {
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (!connected_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return "not sent";
    }
    return readAnswer(method);
  }

  // Sends bytes as they are.
  bool sendRaw(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads one answer's head and body (none for HEAD), as far as it came.
  std::string readAnswer(const std::string& method = "GET") {
    std::string answer;
    char buffer[4096];
    for (;;) {
      const std::size_t headEnd = answer.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const std::size_t lengthAt = answer.find("Content-Length: ");
        const std::size_t length =
            lengthAt < headEnd && method != "HEAD" ? std::stoul(answer.substr(lengthAt + 16, 20)) : 0;
        if (answer.size() >= headEnd + 4 + length) return answer;
      }
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return answer;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Sends a request of target and reads nothing.
  bool sendOnly(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    return connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }

  // Waits (up to the socket's time-out) until bytes of an answer have come, reading none.
  bool answerStarted() {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 1;
  }

  // Reads until the server closes the connection; the bytes read.
  std::size_t readToClose() {
    std::size_t total = 0;
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) total += static_cast<std::size_t>(got);
    return got == 0 ? total : 0;
  }

  // True once the server has closed the connection.
  bool closedByServer() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(HttpConnection, AThrowingHandlerEndsOnlyItsConnectionWithA500) {
  const RouteTable routes = {
      {"/ok", [](Response& response, const Request&) { response.body = "fine\n"; }},
      {"/bad_alloc", [](Response&, const Request&) { throw std::bad_alloc(); }},
      {"/half_written",
       [](Response& response, const Request&) {
         response.setHeader("Content-Type", "application/json");
         response.body = "{\"half\":";
         throw std::runtime_error("the answer was left unfinished");
       }},
      {"/not_an_exception", [](Response&, const Request&) { throw 42; }},
  };
  LoopbackServer server(routes);
  Client bystander(server.port());
  ASSERT_EQ(bystander.ask("/ok").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  for (const char* target : {"/bad_alloc", "/half_written", "/not_an_exception"}) {
    SCOPED_TRACE(target);
    Client client(server.port());
    const std::string answer = client.ask(target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\n\r\n500 internal server error\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("half"), std::string::npos) << answer;
    EXPECT_TRUE(client.closedByServer());
    // The connection open beside it, and a new one, are served on.
    EXPECT_EQ(bystander.ask("/ok").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(Client(server.port()).ask("/ok").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
}

TEST(HttpConnection, A500ThatCannotGetMemoryOfItsOwnIsStillSentWhole) {
  const RouteTable routes = {
      {"/ok", [](Response& response, const Request&) { response.body = "fine\n"; }},
      {"/no_memory_left",
       [](Response&, const Request&) {
         // The 500's own first allocation fails too.
         failThisThreadsNextAllocation = true;
         throw std::bad_alloc();
       }},
  };
  LoopbackServer server(routes);
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Client client(server.port());
    const std::string answer = client.ask("/no_memory_left", method);
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\nDate: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), method == std::string("GET") ? "500 internal server error\n" : "");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(Client(server.port()).ask("/ok").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  }
}

TEST(HttpConnection, A500BeforeTheNextHeadIsReadOwesNothingToTheHeadRequestBeforeIt) {
  const RouteTable routes = {{"/ok", [](Response& response, const Request&) { response.body = "fine\n"; }}};
  LoopbackServer server(routes);
  Client client(server.port());
  const std::string head = client.ask("/ok", "HEAD");
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  // The copy of the next request's target finds no memory: its head is
  // never read whole. The client sends nothing after it, so nothing is left
  // unread when the connection closes.
  const std::string request = "GET /ok?" + std::string(kFailingAllocation - 1 - 4, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  failAllocation = true;
  ASSERT_TRUE(client.sendRaw(request));
  const std::string answer = client.readAnswer();
  const bool armed = failAllocation.exchange(false);
  ASSERT_FALSE(armed) << "the target was copied without failing";
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nContent-Length: 26\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "500 internal server error\n");
  EXPECT_TRUE(client.closedByServer());
}

TEST(HttpConnection, SharedPiecesAreSentWholeAfterTheBodyAndLetGoOnceSent) {
  // Larger than a socket's buffers, so that the write goes out in several steps.
  std::mutex sharedMutex;  // the handler runs on the server's thread
  auto shared = std::make_shared<const std::string>(3 << 20, 'p');
  std::weak_ptr<const std::string> watched = shared;
  const std::string expectedBody = "{" + std::string(3 << 20, 'p').substr(1) + "tail}\n";
  RouteTable routes = {
      {"/ok", [](Response& response, const Request&) { response.body = "fine\n"; }},
      {"/pieces",
       [&](Response& response, const Request&) {
         const std::lock_guard<std::mutex> lock(sharedMutex);
         response.body = "{";
         response.pieces.push_back(BodyPiece{shared, std::string_view(*shared).substr(1)});
         response.pieces.push_back(BodyPiece{nullptr, "tail}\n"});
       }},
  };
  LoopbackServer server(routes);
  Client client(server.port());
  const std::string head = client.ask("/pieces", "HEAD");
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expectedBody.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  const std::string answer = client.ask("/pieces");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(expectedBody.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == expectedBody);
  {
    const std::lock_guard<std::mutex> lock(sharedMutex);
    shared.reset();
  }
  // The next answer on the connection starts after the last one was sent,
  // by which time the connection holds none of its pieces.
  ASSERT_EQ(client.ask("/ok").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(watched.expired());
}

TEST(HttpConnection, PastTheHeldBudgetAClientThatDoesNotReadGivesWayAndReadersAreServed) {
  // Answers larger than the socket buffers of a client that does not read,
  // three of them over a budget that takes two.
  constexpr std::size_t kAnswerBytes = 8 << 20;
  const RouteTable routes = {{"/large", [](Response& response, const Request&) {
                                response.body.assign(kAnswerBytes, 'x');
                              }}};
  LoopbackServer server(routes, 2 * kAnswerBytes + (1 << 20));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(clients.back()->sendOnly("/large"));
    ASSERT_TRUE(clients.back()->answerStarted());
  }
  // One of the two that waited longer is closed with its answer unfinished
  // (which one depends on how far the system's buffers took each); the
  // newest, and the other one, reading now, get their answers whole.
  const auto whole = [&](Client& client) {
    const std::string answer = client.readAnswer();
    const std::size_t headEnd = answer.find("\r\n\r\n");
    return headEnd != std::string::npos && answer.size() - headEnd - 4 == kAnswerBytes;
  };
  EXPECT_TRUE(whole(*clients[2]));
  const bool firstWhole = whole(*clients[0]), secondWhole = whole(*clients[1]);
  EXPECT_NE(firstWhole, secondWhole);
  EXPECT_TRUE(clients[firstWhole ? 1 : 0]->closedByServer());
}

}  // namespace
}  // namespace corvane
