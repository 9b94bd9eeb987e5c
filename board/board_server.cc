// The board's HTTP server: the listening socket, the connections and event
// streams it hands sockets to, the cap on connections and the reclaim of a
// descriptor for a new client.
#include "board_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <boost/asio/ip/v6_only.hpp>

#include "system/memory_return.h"
#include "system/process_limits.h"

namespace corvane::board {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// After a connection was asked to give way to a new one: time for it to go.
constexpr auto kReclaimBackOff = std::chrono::milliseconds(1);
// The kernel's send queue of each connection, so that what a client that
// does not read holds there is bounded too (the kernel doubles it).
constexpr int kSendBufferBytes = 128 * 1024;
// How often the board looks whether a wave of this many clients has gone.
constexpr auto kMemoryLookInterval = std::chrono::seconds(1);
constexpr std::size_t kWaveOfClients = 100;

}  // namespace

std::size_t affordableConnections(std::uint64_t descriptorLimit) {
  return descriptorLimit > 2 * kOwnDescriptors ? static_cast<std::size_t>(descriptorLimit - kOwnDescriptors)
                                               : static_cast<std::size_t>(descriptorLimit / 2);
}

BoardServer::BoardServer(asio::io_context& context, MarketClient& market, BoardSettings settings)
    : context_(context), books_(std::make_shared<ClientBooks>(settings.headBudgetBytes, settings.heldBudgetBytes)),
      events_(context.get_executor(), books_->waiting, settings.streams),
      poller_(context.get_executor(), market, events_, settings.poll),
      services_{poller_, market, std::move(settings.hostNames), settings.walletAnswerBytes},
      connections_{services_, events_, books_, settings.connections},
      maxConnections_(settings.maxConnections ? settings.maxConnections : affordableConnections(openFileLimit())),
      acceptor_(context), backOff_(context), memoryTimer_(context) {}

bool BoardServer::listen(const std::string& address, std::uint16_t port, std::string& error) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  const tcp::endpoint endpoint(ip, port);
  if (!ec) acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + ec.message();
    return false;
  }
  accept();
  poller_.start();
  returnMemoryAfterWaves();
  return true;
}

tcp::endpoint BoardServer::endpoint() const {
  error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

void BoardServer::accept() {
  acceptor_.async_accept(context_, [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void BoardServer::onAccept(const error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors: the connection that has waited longest on its
    // client makes room. Any other failure (a connection gone before it was
    // taken): wait, then accept again.
    const bool outOfDescriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    return backOff(outOfDescriptors && books_->waiting.closeOldest() ? kReclaimBackOff : kAcceptBackOff);
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
  // At the cap, the longest waiting gives way, so that descriptors stay for the board's own use.
  if (books_->open + events_.streams() >= maxConnections_) books_->waiting.closeOldest();
  serveBoardConnection(std::move(socket), connections_);
  accept();
}

// Once a wave of clients has gone, the pages their buffers took go back to
// the system, so that resident memory comes back near idle.
void BoardServer::returnMemoryAfterWaves() {
  const std::size_t now = books_->open + events_.streams();
  peakSinceReturn_ = std::max(peakSinceReturn_, std::max(now, connectionsAtLastLook_));
  if (peakSinceReturn_ >= now + kWaveOfClients) {
    returnFreedMemory();
    peakSinceReturn_ = now;
  }
  connectionsAtLastLook_ = now;
  memoryTimer_.expires_after(kMemoryLookInterval);
  memoryTimer_.async_wait([this](error_code ec) {
    if (!ec) returnMemoryAfterWaves();
  });
}

void BoardServer::backOff(std::chrono::milliseconds pause) {
  backOff_.expires_after(pause);
  backOff_.async_wait([this](error_code ec) {
    if (!ec) accept();
  });
}

}  // namespace corvane::board
