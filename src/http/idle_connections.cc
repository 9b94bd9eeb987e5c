// Idle keep-alive connections in the order they became idle, the oldest
// closed first when descriptors run out.
#include "http/idle_connections.h"

namespace corvane {

void IdleConnections::enter(Place& place, const std::weak_ptr<const ConnectionActions>& holder, Wait wait,
                            Clock::time_point since) {
  MutexLock lock(mutex_);
  if (place.is_linked()) return;
  // A place has one holder for its whole life: it is recorded once.
  if (place.holder_.expired()) place.holder_ = holder;
  place.wait_ = wait;
  place.since_ = since;
  oldestFirst_.push_back(place);
}

void IdleConnections::leave(Place& place) {
  MutexLock lock(mutex_);
  if (place.is_linked()) oldestFirst_.erase(oldestFirst_.iterator_to(place));
}

std::optional<IdleConnections::Clock::time_point> IdleConnections::oldestSince() {
  MutexLock lock(mutex_);
  if (oldestFirst_.empty()) return std::nullopt;
  return oldestFirst_.front().since_;
}

bool IdleConnections::closeOldest() {
  std::shared_ptr<const ConnectionActions> oldest;
  Wait wait = 0;
  {
    MutexLock lock(mutex_);
    while (!oldest && !oldestFirst_.empty()) {
      oldest = oldestFirst_.front().holder_.lock();
      wait = oldestFirst_.front().wait_;
      oldestFirst_.pop_front();
    }
  }
  if (!oldest) return false;
  oldest->closeIfIdle(wait);
  return true;
}

namespace {

// The list whose oldest connection has been idle longest; none when all are empty.
IdleConnections* longestIdleList(const std::vector<std::unique_ptr<IdleConnections>>& lists) {
  IdleConnections* longest = nullptr;
  std::optional<IdleConnections::Clock::time_point> earliest;
  for (const auto& list : lists) {
    const auto since = list->oldestSince();
    if (since && (!earliest || *since < *earliest)) {
      earliest = since;
      longest = list.get();
    }
  }
  return longest;
}

}  // namespace

bool closeLongestIdle(const std::vector<std::unique_ptr<IdleConnections>>& lists) {
  // A list found non-empty may have emptied before its turn (its connections
  // busy again, or gone): then the choice is made again, a bounded number of times.
  for (std::size_t attempt = 0; attempt <= lists.size(); ++attempt) {
    IdleConnections* longest = longestIdleList(lists);
    if (longest == nullptr) return false;
    if (longest->closeOldest()) return true;
  }
  return false;
}

}  // namespace corvane
