// The order of coin-file operations: one queue of turns per file name.
#include "coins/coin_file_order.h"

#include <utility>

namespace corvane {

CoinFileOrder::Turn::Turn(Turn&& other) noexcept
    : order_(std::exchange(other.order_, nullptr)), name_(std::move(other.name_)), ticket_(other.ticket_) {}

CoinFileOrder::Turn& CoinFileOrder::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    order_ = std::exchange(other.order_, nullptr);
    name_ = std::move(other.name_);
    ticket_ = other.ticket_;
  }
  return *this;
}

void CoinFileOrder::Turn::wait() {
  if (order_ != nullptr) order_->wait(name_, ticket_);
}

void CoinFileOrder::Turn::end() {
  if (order_ == nullptr) return;
  // A turn dropped before its wait (an exception on the way) still lets the
  // next one go only after the earlier ones; after a wait this returns at once.
  order_->wait(name_, ticket_);
  std::exchange(order_, nullptr)->end(name_);
}

CoinFileOrder::Turn CoinFileOrder::take(std::string_view name) {
  std::string key(name);
  std::lock_guard<std::mutex> hold(mutex_);
  Queue& queue = queues_[key];
  return Turn(this, std::move(key), queue.taken++);
}

void CoinFileOrder::wait(const std::string& name, std::uint64_t ticket) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The entry outlives this wait, since this turn has not ended.
  Queue& queue = queues_.find(name)->second;
  queue.changed.wait(hold, [&queue, ticket] { return queue.ended >= ticket; });
}

void CoinFileOrder::end(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = queues_.find(name);
  Queue& queue = found->second;
  if (++queue.ended == queue.taken) {
    queues_.erase(found);
    return;
  }
  queue.changed.notify_all();
}

}  // namespace corvane
