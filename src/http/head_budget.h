// The budget of memory that unfinished request heads may hold across all
// connections, and the choice of which one to refuse past it.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/connection_actions.h"
#include "system/mutex.h"

namespace corvane {

class HeadBudget {
 public:
  explicit HeadBudget(std::size_t limit) : limit_(limit) {}

  // Records that the connection known as key (reached through holder) now
  // holds bytes for the unfinished head of its wait (0: none). While the
  // total is over the limit, the largest are taken off the books and asked
  // to refuse the heads of the waits they were booked in.
  void update(const void* key, std::size_t bytes, Wait wait, const std::weak_ptr<const ConnectionActions>& holder)
      EXCLUDES(mutex_);

  // The bytes on the books now.
  std::size_t total() const EXCLUDES(mutex_);

 private:
  struct Entry {
    std::size_t bytes;
    Wait wait;
    std::weak_ptr<const ConnectionActions> holder;
  };

  const std::size_t limit_;
  mutable Mutex mutex_;
  std::size_t total_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<const void*, Entry> entries_ GUARDED_BY(mutex_);
  std::set<std::pair<std::size_t, const void*>> bySize_ GUARDED_BY(mutex_);
};

}  // namespace corvane
