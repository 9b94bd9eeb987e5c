// Idle keep-alive connections, oldest first, so that some can be closed when
// the process runs out of descriptors.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace corvane {

// Asks a connection, from any thread, to close if it is still idle. A plain
// function rather than a virtual one: it runs when no descriptor is left,
// when a sanitizer build cannot check a virtual call.
using CloseIfIdle = void (*)(const std::shared_ptr<void>& connection);

class IdleConnections {
 public:
  explicit IdleConnections(CloseIfIdle close) : close_(close) {}

  // Puts the connection known as key (owned by holder) at the young end of the list.
  void enter(const void* key, const std::weak_ptr<void>& holder);
  // Takes the connection known as key off the list, if it is on it.
  void leave(const void* key);
  // Takes the oldest idle connection off the list and asks it to close;
  // false when there is none.
  bool closeOldest();

 private:
  const CloseIfIdle close_;
  std::mutex mutex_;
  std::list<std::pair<const void*, std::weak_ptr<void>>> oldestFirst_;         // guarded by mutex_
  std::unordered_map<const void*, decltype(oldestFirst_)::iterator> places_;  // guarded by mutex_
};

}  // namespace corvane
