// Idle keep-alive connections, oldest first, so that some can be closed when
// the process runs out of descriptors.
#pragma once

#include <memory>
#include <boost/intrusive/list.hpp>

#include "system/mutex.h"

namespace corvane {

// Asks a connection, from any thread, to close if it is still idle. A plain
// function rather than a virtual one: it runs when no descriptor is left,
// when a sanitizer build cannot check a virtual call.
using CloseIfIdle = void (*)(const std::shared_ptr<void>& connection);

class IdleConnections {
 public:
  // A connection's entry on the list, a part of the connection itself, so
  // that turning idle or busy costs no allocation. It must be off the list
  // when destroyed.
  class Place : public boost::intrusive::list_base_hook<> {
   private:
    friend class IdleConnections;
    std::weak_ptr<void> holder_;  // guarded by the list's mutex
  };

  explicit IdleConnections(CloseIfIdle close) : close_(close) {}

  // Puts the connection at place (owned by holder) at the young end of the list.
  void enter(Place& place, const std::weak_ptr<void>& holder) EXCLUDES(mutex_);
  // Takes the connection at place off the list, if it is on it.
  void leave(Place& place) EXCLUDES(mutex_);
  // Takes the oldest idle connection off the list and asks it to close;
  // false when there is none.
  bool closeOldest() EXCLUDES(mutex_);

 private:
  const CloseIfIdle close_;
  Mutex mutex_;
  // The places on it, and each place's holder_.
  boost::intrusive::list<Place> oldestFirst_ GUARDED_BY(mutex_);
};

}  // namespace corvane
