// Idle keep-alive connections in the order they became idle, the oldest
// closed first when descriptors run out.
#include "http/idle_connections.h"

namespace corvane {

void IdleConnections::enter(const void* key, const std::weak_ptr<void>& holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (places_.count(key) != 0) return;
  oldestFirst_.emplace_back(key, holder);
  places_.emplace(key, std::prev(oldestFirst_.end()));
}

void IdleConnections::leave(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = places_.find(key);
  if (found == places_.end()) return;
  oldestFirst_.erase(found->second);
  places_.erase(found);
}

bool IdleConnections::closeOldest() {
  std::shared_ptr<void> oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!oldest && !oldestFirst_.empty()) {
      oldest = oldestFirst_.front().second.lock();
      places_.erase(oldestFirst_.front().first);
      oldestFirst_.pop_front();
    }
  }
  if (!oldest) return false;
  close_(oldest);
  return true;
}

}  // namespace corvane
