// Connections' listener: the pool of server threads, the listening socket
// shared by them, and the accept back-off.
#include "http/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/http_connection.h"
#include "system/memory_return.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// After an idle connection was asked to close for a new one: time for it to go.
constexpr auto kReclaimBackOff = std::chrono::milliseconds(1);
// Unfinished request heads of all connections together hold at most this.
constexpr std::size_t kHeadBudgetBytes = std::size_t{32} << 20;
// What connections hold while they wait on their clients (finished heads
// whose bodies are awaited, answers not yet taken) comes to at most this.
constexpr std::size_t kHeldBudgetBytes = std::size_t{48} << 20;
// Bytes of each connection's kernel send queue not yet sent to its client:
// a client that does not read lets no more wait there than this (and the
// few in flight its window takes), while one that reads keeps the whole
// window the kernel gives it in flight. What the answer has beyond it waits
// on the held budget.
constexpr int kUnsentBytes = 64 * 1024;
using UnsentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
// How often the server looks whether a wave of clients has gone, and how
// much memory freed by one is worth giving back.
constexpr auto kMemoryLookInterval = std::chrono::seconds(1);
constexpr std::size_t kWaveBytes = std::size_t{8} << 20;

// A pool of single-threaded io_contexts, each run by a thread of its own.
class ContextPool {
 public:
  explicit ContextPool(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
  }

  std::size_t size() const { return contexts_.size(); }
  asio::io_context& operator[](std::size_t i) { return *contexts_[i]; }

  // Runs every context but the first on a thread of its own, the first on
  // this one. Returns only when a thread could not start, with the system's
  // reason, once the threads already started have stopped.
  std::error_code run() {
    std::vector<std::thread> threads;
    const std::error_code failed = startThreads(threads);
    if (!failed) runContext(*contexts_.front());
    for (auto& guard : guards_) guard.reset();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads) thread.join();
    return failed;
  }

 private:
  // Starts a thread for every context but the first; at the first that
  // can't start (no memory for its stack, too many threads), stops there.
  std::error_code startThreads(std::vector<std::thread>& threads) {
    try {
      threads.reserve(contexts_.size());
      for (std::size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back([this, i] { runContext(*contexts_[i]); });
    } catch (const std::system_error& failure) {
      return failure.code();
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }

  // Connections and listeners catch their own exceptions; one that still
  // escapes a handler leaves the context able to run on.
  static void runContext(asio::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
      }
    }
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
};

// Opens one listening socket on every local address: IPv6 with v6-only off,
// or IPv4 where the system has no IPv6. Returns the system's reason when it can't.
error_code openListener(tcp::acceptor& acceptor, std::uint16_t port) {
  error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return ec;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return ec;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Listening on port failed, for reason; the port as the argument read it.
ServeFailure cannotListen(std::int64_t port, const std::string& reason) {
  return {"listen on port " + std::to_string(port), reason};
}

// Accepts connections on one io_context and serves them there. Every context
// has its own Listener on a duplicate of the one listening socket, so
// accepting is spread over the threads and no connection changes thread.
class Listener {
 public:
  // Takes ownership of the listening descriptor fd. allIdle holds every
  // thread's idle list, shared.idle among them.
  Listener(asio::io_context& context, const tcp& protocol, int fd, ConnectionShared shared,
           const std::vector<std::unique_ptr<IdleConnections>>& allIdle)
      : acceptor_(context), shared_(shared), allIdle_(allIdle), backOff_(context) {
    error_code ec;
    acceptor_.assign(protocol, fd, ec);
    if (ec) ::close(fd);
  }

  void accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    try {
      if (ec) return backOff(ec);
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.set_option(UnsentLowWater(kUnsentBytes), ignored);
      serveConnection(std::move(socket), shared_);
      accept();
    } catch (...) {
      // No memory to accept with: the socket closes; try again after a pause.
      backOffFor(kAcceptBackOff);
    }
  }

  // Out of descriptors: an idle keep-alive connection makes room, else wait.
  // Any other failure (a connection gone before it was taken): wait, then accept again.
  void backOff(const error_code& ec) {
    const bool outOfDescriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    backOffFor(outOfDescriptors && closeAnIdleConnection() ? kReclaimBackOff : kAcceptBackOff);
  }

  // The connection idle longest, on whichever thread: every thread that
  // finds no descriptor asks for one, so a thread's own oldest may well be
  // the newest of all.
  bool closeAnIdleConnection() { return closeLongestIdle(allIdle_); }

  void backOffFor(std::chrono::milliseconds pause) noexcept {
    try {
      backOff_.expires_after(pause);
      backOff_.async_wait([this](error_code) {
        try {
          accept();
        } catch (...) {
          backOffFor(kAcceptBackOff);
        }
      });
    } catch (...) {
      // Nothing left to wait with: this thread's listener stops, the others go on.
    }
  }

  tcp::acceptor acceptor_;
  ConnectionShared shared_;
  const std::vector<std::unique_ptr<IdleConnections>>& allIdle_;
  asio::steady_timer backOff_;
};

// Gives back the pages a wave of clients left free (see WaveReturn), looking
// every so often on one thread.
class FreedMemoryWatch {
 public:
  explicit FreedMemoryWatch(asio::io_context& context) : timer_(context), waves_(kWaveBytes) {}

  void start() noexcept {
    try {
      timer_.expires_after(kMemoryLookInterval);
      timer_.async_wait([this](error_code ec) {
        if (ec) return;
        waves_.look();
        start();
      });
    } catch (...) {
      // Nothing left to wait with: the memory is not looked at again.
    }
  }

 private:
  asio::steady_timer timer_;
  WaveReturn waves_;
};

}  // namespace

ServeFailure serveHttp(std::int64_t port, const RouteTable& routes) {
  if (port < 0 || port > 65535) return cannotListen(port, "no such TCP port (ports are 0 to 65535)");
  returnLargeBlocksWhenFreed();
  // Declared before the pool, whose contexts hold the connections that use them until it is gone.
  HeadBudget headBudget(kHeadBudgetBytes);
  HeldBudget heldBudget(kHeldBudgetBytes);
  std::vector<std::unique_ptr<IdleConnections>> idle(serverThreadCount());
  for (auto& list : idle) list = std::make_unique<IdleConnections>();
  ContextPool pool(idle.size());
  tcp::acceptor listening(pool[0]);
  error_code ec = openListener(listening, static_cast<std::uint16_t>(port));
  if (ec) return cannotListen(port, ec.message());
  const tcp protocol = listening.local_endpoint(ec).protocol();
  if (ec) return cannotListen(port, ec.message());
  const auto sharedOf = [&](std::size_t i) { return ConnectionShared{routes, headBudget, heldBudget, *idle[i]}; };
  std::vector<std::unique_ptr<Listener>> listeners;
  for (std::size_t i = 1; i < pool.size(); ++i) {
    const int duplicate = ::fcntl(listening.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0) listeners.push_back(std::make_unique<Listener>(pool[i], protocol, duplicate, sharedOf(i), idle));
  }
  listeners.push_back(std::make_unique<Listener>(pool[0], protocol, listening.release(ec), sharedOf(0), idle));
  for (const auto& listener : listeners) listener->accept();
  FreedMemoryWatch memoryWatch(pool[0]);
  memoryWatch.start();
  const std::error_code failed = pool.run();
  return {"start the server's threads", failed.message()};
}

}  // namespace corvane
