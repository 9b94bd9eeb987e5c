// The pages' Server-Sent Events streams: every open stream gets each event
// the board publishes, one shared copy for all, within budgets of unsent
// bytes per stream and in all; a stream over its budget, or whose page has
// taken nothing for a while, is closed (the page's EventSource comes back
// and starts with the whole market).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/idle_connections.h"
#include "shared_bytes.h"

namespace corvane::board {

struct StreamBudget {
  std::size_t unsentPerStream = 16u << 20;  // a stream's own queue, beyond its first event
  // Every event queued on any stream, each counted once however many streams hold it.
  std::size_t unsentInAll = 64u << 20;
  std::chrono::milliseconds writeTimeout{30000};  // a write that takes no byte for this long ends its stream
  std::chrono::milliseconds pingInterval{15000};
  // A page that takes no byte for this long, pings included, is gone: its
  // stream closes (the kernel's send queue tells what the page took).
  std::chrono::milliseconds stallTimeout{60000};
};

class EventStream;

class EventHub {
 public:
  // Streams wait on their pages on waiting, the list a new client's
  // descriptor is reclaimed from; it must outlive the hub.
  EventHub(boost::asio::any_io_executor executor, IdleConnections& waiting, StreamBudget budget = {});
  ~EventHub();

  // Sends head (the HTTP answer's head) and then first on socket, and every
  // later event after them. first counts once, however many streams queue
  // it; when it is new, the streams furthest behind are closed to make room
  // for it. False, and socket left as it is, when the bytes in all would
  // still exceed the budget (when nothing else is queued, first is always
  // taken).
  bool open(boost::asio::ip::tcp::socket& socket, std::string head, SharedBytes first);

  // Queues event on every open stream. A stream that is behind (still has
  // unsent bytes) is closed instead when the event would put it over its
  // budget; while the bytes in all are over theirs, the streams furthest
  // behind are closed.
  void publish(const SharedBytes& event);

  std::size_t streams() const { return streams_.size(); }
  // The bytes of the events queued on any stream, each counted once.
  std::size_t unsentBytes() const { return unsent_; }

 private:
  friend class EventStream;
  void ping();
  void hold(const SharedBytes& event);
  void release(const SharedBytes& event);
  void closeFurthestBehind(const SharedBytes& latest, std::size_t coming);

  boost::asio::any_io_executor executor_;
  IdleConnections& waiting_;
  StreamBudget budget_;
  std::unordered_set<std::shared_ptr<EventStream>> streams_;
  std::unordered_map<const std::string*, std::size_t> holders_;  // streams that queue each event
  std::size_t unsent_ = 0;
  boost::asio::steady_timer pingTimer_;
  SharedBytes ping_;
};

}  // namespace corvane::board
