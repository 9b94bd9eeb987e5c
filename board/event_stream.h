// The pages' Server-Sent Events streams: every open stream gets each event
// the board publishes, one shared copy for all, within budgets of unsent
// bytes per stream and in all; a stream over its budget is closed (the
// page's EventSource comes back and starts with the whole market).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shared_bytes.h"

namespace corvane::board {

struct StreamBudget {
  std::size_t unsentPerStream = 16u << 20;  // beyond the first event, which is always taken
  std::size_t unsentInAll = 256u << 20;
  std::chrono::milliseconds writeTimeout{30000};
  std::chrono::milliseconds pingInterval{15000};
};

class EventStream;

class EventHub {
 public:
  EventHub(boost::asio::any_io_executor executor, StreamBudget budget = {});
  ~EventHub();

  // Sends head (the HTTP answer's head) and then first on socket, and every
  // later event after them. False, and socket left as it is, when the bytes
  // in all would exceed the budget.
  bool open(boost::asio::ip::tcp::socket& socket, std::string head, SharedBytes first);

  // Queues event on every open stream. A stream that is behind (still has
  // unsent bytes) is closed instead when the event would put it, or the
  // bytes in all, over the budget.
  void publish(const SharedBytes& event);

  std::size_t streams() const { return streams_.size(); }
  std::size_t unsentBytes() const { return unsent_; }

 private:
  friend class EventStream;
  void ping();

  boost::asio::any_io_executor executor_;
  StreamBudget budget_;
  std::unordered_set<std::shared_ptr<EventStream>> streams_;
  std::size_t unsent_ = 0;  // over all streams, each shared event counted once per stream
  boost::asio::steady_timer pingTimer_;
  SharedBytes ping_;
};

}  // namespace corvane::board
