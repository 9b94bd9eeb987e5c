// Idle keep-alive connections in the order they became idle, the oldest
// closed first when descriptors run out.
#include "http/idle_connections.h"

namespace corvane {

void IdleConnections::enter(Place& place, const std::weak_ptr<void>& holder) {
  MutexLock lock(mutex_);
  if (place.is_linked()) return;
  // A place has one holder for its whole life: it is recorded once.
  if (place.holder_.expired()) place.holder_ = holder;
  oldestFirst_.push_back(place);
}

void IdleConnections::leave(Place& place) {
  MutexLock lock(mutex_);
  if (place.is_linked()) oldestFirst_.erase(oldestFirst_.iterator_to(place));
}

bool IdleConnections::closeOldest() {
  std::shared_ptr<void> oldest;
  {
    MutexLock lock(mutex_);
    while (!oldest && !oldestFirst_.empty()) {
      oldest = oldestFirst_.front().holder_.lock();
      oldestFirst_.pop_front();
    }
  }
  if (!oldest) return false;
  close_(oldest);
  return true;
}

}  // namespace corvane
