// The pages' Server-Sent Events streams: every open stream gets each event
// the board publishes, one shared copy for all, within budgets of unsent
// bytes per stream and in all; a stream over its budget is closed (the
// page's EventSource comes back and starts with the whole market).
#include "event_stream.h"

#include <array>
#include <utility>

#include <boost/asio/write.hpp>

#include "board_events.h"

namespace corvane::board {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One page's stream: its queue of unsent events, written one at a time, and
// a read that only notices the page going away.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(EventHub& hub, tcp::socket socket) : hub_(&hub), socket_(std::move(socket)), deadline_(hub.executor_) {}

  void start() {
    watch();
    write();
  }

  // Queues event; false when it would put the stream over its budget.
  bool offer(const SharedBytes& event) {
    if (!queue_.empty() && unsent_ + event->size() > hub_->budget_.unsentPerStream) return false;
    take(event);
    return true;
  }

  void take(const SharedBytes& event) {
    queue_.push_back(event);
    unsent_ += event->size();
    hub_->unsent_ += event->size();
  }

  // Stops the stream and leaves the hub; safe to call more than once.
  void close() {
    if (hub_ == nullptr) return;
    hub_->unsent_ -= unsent_;
    unsent_ = 0;
    queue_.clear();
    EventHub* hub = std::exchange(hub_, nullptr);
    error_code ignored;
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    hub->streams_.erase(shared_from_this());
  }

  std::size_t unsent() const { return unsent_; }

  void kick() {
    if (!writing_) write();
  }

 private:
  void write() {
    if (hub_ == nullptr || queue_.empty()) return;
    writing_ = true;
    deadline_.expires_after(hub_->budget_.writeTimeout);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->close();
    });
    const SharedBytes event = queue_.front();
    asio::async_write(socket_, asio::buffer(*event), [self = shared_from_this(), event](error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->hub_ == nullptr) return;
      if (ec) return self->close();
      self->deadline_.cancel();
      self->queue_.pop_front();
      self->unsent_ -= event->size();
      self->hub_->unsent_ -= event->size();
      self->write();
    });
  }

  // A page sends nothing more on its stream: any end or error closes it, bytes are ignored.
  void watch() {
    socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->hub_ == nullptr) return;
      if (ec) return self->close();
      self->watch();
    });
  }

  EventHub* hub_;  // null once closed
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::deque<SharedBytes> queue_;
  std::size_t unsent_ = 0;
  bool writing_ = false;
  std::array<char, 512> readBuffer_{};
};

EventHub::EventHub(asio::any_io_executor executor, StreamBudget budget)
    : executor_(std::move(executor)), budget_(budget), pingTimer_(executor_),
      ping_(std::make_shared<const std::string>(kPingEvent)) {
  ping();
}

EventHub::~EventHub() {
  while (!streams_.empty()) (*streams_.begin())->close();
}

bool EventHub::open(tcp::socket& socket, std::string head, SharedBytes first) {
  const std::size_t size = head.size() + first->size();
  if (unsent_ + size > budget_.unsentInAll) return false;
  auto stream = std::make_shared<EventStream>(*this, std::move(socket));
  stream->take(std::make_shared<const std::string>(std::move(head)));
  stream->take(first);
  streams_.insert(stream);
  stream->start();
  return true;
}

void EventHub::publish(const SharedBytes& event) {
  std::vector<std::shared_ptr<EventStream>> over;
  for (const auto& stream : streams_) {
    const bool behind = stream->unsent() > 0;
    if ((behind && unsent_ + event->size() > budget_.unsentInAll) || !stream->offer(event)) {
      over.push_back(stream);
    } else {
      stream->kick();
    }
  }
  for (const auto& stream : over) stream->close();
}

void EventHub::ping() {
  pingTimer_.expires_after(budget_.pingInterval);
  pingTimer_.async_wait([this](error_code ec) {
    if (ec) return;
    publish(ping_);
    ping();
  });
}

}  // namespace corvane::board
