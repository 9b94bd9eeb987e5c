// Idle keep-alive connections in the order they became idle, the oldest
// closed first when descriptors run out.
#include "idle_connections.h"

namespace corvane {

void IdleConnections::enter(IdleHolder* holder, const std::weak_ptr<IdleHolder>& self) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A holder already listed keeps its place, so entering twice does not make it younger.
  if (places_.count(holder) != 0) return;
  oldestFirst_.emplace_back(holder, self);
  places_.emplace(holder, std::prev(oldestFirst_.end()));
}

void IdleConnections::leave(IdleHolder* holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = places_.find(holder);
  if (found == places_.end()) return;
  // List iterators survive changes to other entries, so no search is needed.
  oldestFirst_.erase(found->second);
  places_.erase(found);
}

bool IdleConnections::closeOldest() {
  std::shared_ptr<IdleHolder> oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired holders are dropped on the way: after two expired entries, a live third is taken.
    while (!oldest && !oldestFirst_.empty()) {
      oldest = oldestFirst_.front().second.lock();
      places_.erase(oldestFirst_.front().first);
      oldestFirst_.pop_front();
    }
  }
  if (!oldest) return false;
  // The mutex is released by now, so a holder may call leave from here without deadlock.
  oldest->closeIfIdle();
  return true;
}

}  // namespace corvane
