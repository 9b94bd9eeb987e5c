// The budget of memory that unfinished request heads may hold across all
// connections, and the choice of which one to refuse past it.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "system/mutex.h"

namespace corvane {

// Asks a connection, from any thread, to refuse its unfinished head. A plain
// function rather than a virtual one: it may run while no descriptor is left,
// when a sanitizer build cannot check a virtual call.
using RefuseHead = void (*)(const std::shared_ptr<void>& connection);

class HeadBudget {
 public:
  HeadBudget(std::size_t limit, RefuseHead refuse) : limit_(limit), refuse_(refuse) {}

  // Records that the connection known as key (owned by holder) now holds
  // bytes for an unfinished head (0: none). While the total is over the
  // limit, the largest are taken off the books and asked to refuse their heads.
  void update(const void* key, std::size_t bytes, const std::weak_ptr<void>& holder) EXCLUDES(mutex_);

  // The bytes on the books now.
  std::size_t total() const EXCLUDES(mutex_);

 private:
  struct Entry {
    std::size_t bytes;
    std::weak_ptr<void> holder;
  };

  const std::size_t limit_;
  const RefuseHead refuse_;
  mutable Mutex mutex_;
  std::size_t total_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<const void*, Entry> entries_ GUARDED_BY(mutex_);
  std::set<std::pair<std::size_t, const void*>> bySize_ GUARDED_BY(mutex_);
};

}  // namespace corvane
