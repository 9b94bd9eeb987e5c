// The turns of coin-file operations: one queue of turns per file name.
#include "coins/coin_file_turns.h"

#include <utility>

namespace corvane {

CoinFileTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), name_(std::move(other.name_)), ticket_(other.ticket_) {}

CoinFileTurns::Turn& CoinFileTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    turns_ = std::exchange(other.turns_, nullptr);
    name_ = std::move(other.name_);
    ticket_ = other.ticket_;
  }
  return *this;
}

void CoinFileTurns::Turn::wait() {
  if (turns_ != nullptr) turns_->wait(name_, ticket_);
}

void CoinFileTurns::Turn::end() {
  if (turns_ == nullptr) return;
  // A turn dropped before its wait (an exception on the way) still lets the
  // next one go only after the earlier ones; after a wait this returns at once.
  turns_->wait(name_, ticket_);
  std::exchange(turns_, nullptr)->end(name_);
}

CoinFileTurns::Turn CoinFileTurns::take(std::string_view name) {
  std::string key(name);
  MutexLock hold(mutex_);
  Queue& queue = queues_[key];
  return Turn(this, std::move(key), queue.taken++);
}

std::size_t CoinFileTurns::waitingTurns(std::string_view name) {
  MutexLock hold(mutex_);
  const auto found = queues_.find(std::string(name));
  return found == queues_.end() ? 0 : found->second.waiting;
}

CoinFileTurns::Queue& CoinFileTurns::queueWithTurns(const std::string& name) {
  // The entry outlives every turn of the name not yet ended.
  return queues_.find(name)->second;
}

void CoinFileTurns::wait(const std::string& name, std::uint64_t ticket) {
  MutexLock hold(mutex_);
  Queue& queue = queueWithTurns(name);
  if (queue.ended >= ticket) return;
  ++queue.waiting;
  while (queue.ended < ticket) mutex_.wait(queue.changed);
  --queue.waiting;
}

void CoinFileTurns::end(const std::string& name) {
  MutexLock hold(mutex_);
  Queue& queue = queueWithTurns(name);
  if (++queue.ended == queue.taken) {
    queues_.erase(name);
    return;
  }
  queue.changed.notify_all();
}

}  // namespace corvane
