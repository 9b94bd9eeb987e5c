// The pages' Server-Sent Events streams: one shared copy of each event for
// all streams, the budgets of unsent bytes, writes whose deadline is their
// progress, and the pages that stopped taking bytes.
#include "event_stream.h"

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "board_events.h"
#include "http/connection_actions.h"

namespace corvane::board {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// One page's stream: its queue of unsent events, written one at a time with
// a deadline on each step's progress, and a read that only notices the page
// going away.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(EventHub& hub, tcp::socket socket)
      : hub_(&hub), socket_(std::move(socket)), deadline_(hub.executor_), lastTaken_(Clock::now()) {}

  void start() {
    // A stream has one wait for its whole life: a new client's close always applies.
    const auto close = [weak = weak_from_this(), executor = hub_->executor_](Wait) {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->close();
      });
    };
    actions_ = std::make_shared<const ConnectionActions>(ConnectionActions{nullptr, close, close});
    waitFromNow();
    watch();
    write();
  }

  // Queues event; false when it would put the stream over its budget.
  bool offer(const SharedBytes& event) {
    if (!queue_.empty() && unsent_ + event->size() > hub_->budget_.unsentPerStream) return false;
    take(event);
    return true;
  }

  // head, the stream's own answer head, counts as the connection's own memory rather than as an event.
  void take(const SharedBytes& event, bool isHead = false) {
    queue_.push_back(event);
    unsent_ += event->size();
    if (!isHead) hub_->hold(event);
    if (isHead) head_ = event.get();
  }

  // Stops the stream and leaves the hub; safe to call more than once.
  void close() {
    if (hub_ == nullptr) return;
    EventHub* hub = std::exchange(hub_, nullptr);
    for (const SharedBytes& event : queue_) {
      if (event.get() != head_) hub->release(event);
    }
    queue_.clear();
    unsent_ = 0;
    hub->waiting_.leave(place_);
    error_code ignored;
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    hub->streams_.erase(shared_from_this());
  }

  // The bytes of the events it has yet to send, its answer's head aside.
  std::size_t unsentEvents() const { return unsent_ - (head_ && !queue_.empty() && queue_.front().get() == head_ ? head_->size() : 0); }
  bool isOpen() const { return hub_ != nullptr; }

  void kick() {
    if (!writing_) write();
  }

  // Closes the stream when its page has taken no byte for the stall time-out.
  void closeIfStalled(Clock::time_point now) {
    noteTaken();
    if (now - lastTaken_ >= hub_->budget_.stallTimeout) close();
  }

 private:
  void write() {
    if (hub_ == nullptr || queue_.empty()) return;
    writing_ = true;
    armDeadline();
    const SharedBytes event = queue_.front();
    asio::async_write(
        socket_, asio::buffer(*event),
        [self = shared_from_this()](const error_code& ec, std::size_t written) {
          if (written > self->current_ && self->hub_ != nullptr) self->armDeadline();
          self->current_ = written;
          return asio::transfer_all()(ec, written);
        },
        [self = shared_from_this(), event](error_code ec, std::size_t written) {
          self->writing_ = false;
          self->sent_ += written;
          self->current_ = 0;
          if (self->hub_ == nullptr) return;
          if (ec) return self->close();
          self->deadline_.cancel();
          self->queue_.pop_front();
          self->unsent_ -= event->size();
          if (event.get() != self->head_) self->hub_->release(event);
          self->noteTaken();
          self->write();
        });
  }

  // A write whose page takes no byte for the write time-out ends the stream.
  // The kernel wakes a write only once a good part of its send queue is
  // free: what the page took is read from the queue itself.
  void armDeadline() {
    noteTaken();
    takenAtDeadline_ = taken_;
    deadline_.expires_after(hub_->budget_.writeTimeout);
    deadline_.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->hub_ == nullptr) return;
      self->noteTaken();
      if (self->taken_ > self->takenAtDeadline_) return self->armDeadline();
      self->close();
    });
  }

  // What the page has taken: the bytes handed to the kernel less those still
  // in its send queue. A page that took some waits anew from now.
  void noteTaken() {
    int queued = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) != 0) return;
    const std::size_t written = sent_ + current_;
    const std::size_t taken = written - std::min<std::size_t>(written, static_cast<std::size_t>(queued));
    if (taken <= taken_) return;
    taken_ = taken;
    lastTaken_ = Clock::now();
    if (hub_ != nullptr) waitFromNow();
  }

  // On the list of connections waiting on their clients, as the newest.
  void waitFromNow() {
    hub_->waiting_.leave(place_);
    hub_->waiting_.enter(place_, actions_, 0, IdleConnections::Clock::now());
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
  std::shared_ptr<const ConnectionActions> actions_;  // what the list of waiting connections may ask
  IdleConnections::Place place_;
  std::deque<SharedBytes> queue_;
  const std::string* head_ = nullptr;  // the answer's head, first in the queue until sent
  std::size_t unsent_ = 0;
  std::size_t sent_ = 0;     // bytes of the events written whole
  std::size_t current_ = 0;  // bytes of the event being written, handed to the kernel so far
  std::size_t taken_ = 0;    // of all those, the bytes the page has taken
  std::size_t takenAtDeadline_ = 0;  // taken_ when the write's deadline was last set
  Clock::time_point lastTaken_;
  bool writing_ = false;
  std::array<char, 512> readBuffer_{};
};

EventHub::EventHub(asio::any_io_executor executor, IdleConnections& waiting, StreamBudget budget)
    : executor_(std::move(executor)), waiting_(waiting), budget_(budget), pingTimer_(executor_),
      ping_(std::make_shared<const std::string>(kPingEvent)) {
  ping();
}

EventHub::~EventHub() {
  while (!streams_.empty()) (*streams_.begin())->close();
}

void EventHub::hold(const SharedBytes& event) {
  if (holders_[event.get()]++ == 0) unsent_ += event->size();
}

void EventHub::release(const SharedBytes& event) {
  const auto found = holders_.find(event.get());
  if (--found->second > 0) return;
  unsent_ -= event->size();
  holders_.erase(found);
}

bool EventHub::open(tcp::socket& socket, std::string head, SharedBytes first) {
  // A first event that other streams queue costs nothing more; for another,
  // the streams furthest behind make room. One larger than the whole budget
  // still reaches a page when nothing else is queued.
  if (!holders_.count(first.get())) {
    closeFurthestBehind(first, first->size());
    if (unsent_ > 0 && unsent_ + first->size() > budget_.unsentInAll) return false;
  }
  auto stream = std::make_shared<EventStream>(*this, std::move(socket));
  stream->take(std::make_shared<const std::string>(std::move(head)), true);
  stream->take(first);
  streams_.insert(stream);
  stream->start();
  return true;
}

void EventHub::publish(const SharedBytes& event) {
  std::vector<std::shared_ptr<EventStream>> over;
  for (const auto& stream : streams_) {
    if (!stream->offer(event)) over.push_back(stream);
  }
  for (const auto& stream : over) stream->close();
  closeFurthestBehind(event, 0);
  // Copied: a write that fails at once closes its stream, which leaves the set.
  const std::vector<std::shared_ptr<EventStream>> open(streams_.begin(), streams_.end());
  for (const auto& stream : open) {
    if (stream->isOpen()) stream->kick();
  }
}

// The streams furthest behind hold the oldest events: closing them frees
// those that no other stream still queues. A stream that queues no more than
// the size of latest, the newest event, is not behind.
void EventHub::closeFurthestBehind(const SharedBytes& latest, std::size_t coming) {
  if (unsent_ + coming <= budget_.unsentInAll) return;
  std::vector<std::shared_ptr<EventStream>> behind;
  for (const auto& stream : streams_) {
    if (stream->unsentEvents() > latest->size()) behind.push_back(stream);
  }
  std::sort(behind.begin(), behind.end(),
            [](const auto& a, const auto& b) { return a->unsentEvents() > b->unsentEvents(); });
  for (const auto& stream : behind) {
    if (unsent_ + coming <= budget_.unsentInAll) return;
    stream->close();
  }
}

void EventHub::ping() {
  pingTimer_.expires_after(budget_.pingInterval);
  pingTimer_.async_wait([this](error_code ec) {
    if (ec) return;
    publish(ping_);
    const auto now = Clock::now();
    const std::vector<std::shared_ptr<EventStream>> open(streams_.begin(), streams_.end());
    for (const auto& stream : open) {
      if (stream->isOpen()) stream->closeIfStalled(now);
    }
    ping();
  });
}

}  // namespace corvane::board
