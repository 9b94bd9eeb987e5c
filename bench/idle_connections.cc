// Measures what idle keep-alive connections cost a server: opens many loopback
// connections, sends one request on each and reads its answer, then compares
// the server's resident memory before and after while all of them stay open.
//
// Usage: idle_connections PORT SERVER_PID COUNT TARGET
// Prints: connections=N answered=A rss_before_kib=X rss_after_kib=Y
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSettleTime = std::chrono::milliseconds(500);
constexpr auto kOverallLimit = std::chrono::seconds(60);
constexpr int kConnectTimeoutSeconds = 5;
constexpr int kPollIntervalMs = 1000;

// The VmRSS line of /proc/<pid>/status in KiB, or nullopt when unreadable.
std::optional<long> residentKib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

void raiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A loopback connection whose connect and sends time out; -1 on failure.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval timeout{kConnectTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens up to count connections and sends the request on each; stops at the
// first failure (such as running out of descriptors) or at the deadline.
std::vector<int> openConnections(int port, int count, const std::string& request, Clock::time_point deadline) {
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(fds.size()) < count && Clock::now() < deadline) {
    const int fd = connectLoopback(port);
    if (fd < 0) break;
    fds.push_back(fd);
    if (!sendAll(fd, request)) break;
  }
  return fds;
}

// True once received holds a whole answer: headers and Content-Length bytes of body.
bool isWholeAnswer(const std::string& received) {
  const std::size_t headerEnd = received.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return false;
  const std::size_t field = received.find("Content-Length: ");
  const std::size_t bodyLength = field < headerEnd ? std::strtoul(received.c_str() + field + 16, nullptr, 10) : 0;
  return received.size() >= headerEnd + 4 + bodyLength;
}

// One connection still waiting for its answer.
struct Pending {
  int fd;
  std::string received;
};

// Reads what has arrived; true when the connection waits no more (answered, closed or failed).
bool readSome(Pending& pending) {
  char chunk[16384];
  const ssize_t n = ::recv(pending.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) pending.received.append(chunk, static_cast<std::size_t>(n));
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  return isWholeAnswer(pending.received);
}

// Waits for the answers of all connections at once; returns how many came whole.
std::size_t readAnswers(const std::vector<int>& fds, Clock::time_point deadline) {
  std::vector<Pending> pending;
  for (const int fd : fds) pending.push_back({fd, {}});
  std::size_t answered = 0;
  std::vector<pollfd> polled;
  while (!pending.empty() && Clock::now() < deadline) {
    polled.clear();
    for (const Pending& p : pending) polled.push_back({p.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), kPollIntervalMs) < 0 && errno != EINTR) break;
    for (std::size_t k = pending.size(); k-- > 0;) {
      if (polled[k].revents == 0 || !readSome(pending[k])) continue;
      if (isWholeAnswer(pending[k].received)) ++answered;
      pending[k] = std::move(pending.back());
      pending.pop_back();
    }
  }
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT SERVER_PID COUNT TARGET\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string pid = argv[2];
  const int count = std::atoi(argv[3]);
  const std::string request = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: bench\r\n\r\n";

  raiseOpenFileLimit();
  const auto deadline = Clock::now() + kOverallLimit;
  const std::optional<long> before = residentKib(pid);
  const std::vector<int> fds = openConnections(port, count, request, deadline);
  const std::size_t answered = readAnswers(fds, deadline);
  std::this_thread::sleep_for(kSettleTime);
  const std::optional<long> after = residentKib(pid);
  std::printf("connections=%zu answered=%zu rss_before_kib=%ld rss_after_kib=%ld\n", fds.size(), answered,
              before.value_or(-1), after.value_or(-1));
  for (const int fd : fds) ::close(fd);
  return before && after ? 0 : 1;
}
