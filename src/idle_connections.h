// Idle keep-alive connections, oldest first, so that some can be closed when
// the process runs out of descriptors.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace corvane {

// A connection, as the idle list sees it.
class IdleHolder {
 public:
  virtual ~IdleHolder() = default;
  // Asks the connection, from any thread, to close if it is still idle.
  virtual void closeIfIdle() = 0;
};

class IdleConnections {
 public:
  // Puts holder at the young end of the list.
  void enter(IdleHolder* holder, const std::weak_ptr<IdleHolder>& self);
  // Takes holder off the list, if it is on it.
  void leave(IdleHolder* holder);
  // Takes the oldest idle connection off the list and asks it to close;
  // false when there is none.
  bool closeOldest();

 private:
  std::mutex mutex_;
  std::list<std::pair<IdleHolder*, std::weak_ptr<IdleHolder>>> oldestFirst_;  // guarded by mutex_
  std::unordered_map<IdleHolder*, decltype(oldestFirst_)::iterator> places_;  // guarded by mutex_
};

}  // namespace corvane
