// The budget of memory that unfinished request heads may hold across all
// connections, and the choice of which one to refuse past it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// A connection, as the budget sees it.
class HeadHolder {
 public:
  virtual ~HeadHolder() = default;
  // Asks the connection, from any thread, to refuse its unfinished head.
  virtual void refuseOverBudget() = 0;
};

class HeadBudget {
 public:
  explicit HeadBudget(std::size_t limit) : limit_(limit) {}

  // Records that holder now holds bytes for an unfinished head (0: none).
  // While the total is over the limit, the largest holders are taken off the
  // books and asked to refuse their heads.
  void update(HeadHolder* holder, std::size_t bytes, const std::weak_ptr<HeadHolder>& self);

  // The bytes on the books now.
  std::size_t total() const;

 private:
  struct Entry {
    std::size_t bytes;
    std::weak_ptr<HeadHolder> holder;
  };

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;                                      // guarded by mutex_
  std::unordered_map<HeadHolder*, Entry> entries_;             // guarded by mutex_
  std::set<std::pair<std::size_t, HeadHolder*>> bySize_;       // guarded by mutex_
};

}  // namespace corvane
