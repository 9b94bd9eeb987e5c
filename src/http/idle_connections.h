// Idle keep-alive connections, oldest first, so that some can be closed when
// the process runs out of descriptors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>
#include <boost/intrusive/list.hpp>

#include "http/connection_actions.h"
#include "system/mutex.h"

namespace corvane {

// One thread's idle connections, in the order they became idle.
class IdleConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection's entry on the list, a part of the connection itself, so
  // that turning idle or busy costs no allocation. It must be off the list
  // when destroyed.
  class Place : public boost::intrusive::list_base_hook<> {
   private:
    friend class IdleConnections;
    // All guarded by the list's mutex.
    std::weak_ptr<const ConnectionActions> holder_;
    Wait wait_ = 0;
    Clock::time_point since_;
  };

  // Puts the connection at place (reached through holder), idle in wait
  // since the time given, at the young end of the list; nothing when it is
  // on the list already.
  // REQUIRES: since is no earlier than that of any connection on the list.
  void enter(Place& place, const std::weak_ptr<const ConnectionActions>& holder, Wait wait, Clock::time_point since)
      EXCLUDES(mutex_);
  // Takes the connection at place off the list, if it is on it.
  void leave(Place& place) EXCLUDES(mutex_);
  // Since when the oldest connection on the list has been idle; none when
  // the list is empty.
  std::optional<Clock::time_point> oldestSince() EXCLUDES(mutex_);
  // Takes the oldest idle connection off the list and asks it to close if
  // it is still in the wait it entered the list in; false when there is none.
  bool closeOldest() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  // The places on it, and each place's holder_, wait_ and since_.
  boost::intrusive::list<Place> oldestFirst_ GUARDED_BY(mutex_);
};

// Asks the connection idle longest on any of the lists to close; false when
// every list is empty. Each thread keeps a list of its own, so that turning
// idle costs no contention; the choice among them goes by the time each
// connection became idle.
bool closeLongestIdle(const std::vector<std::unique_ptr<IdleConnections>>& lists);

}  // namespace corvane
