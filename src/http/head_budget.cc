// The budget of unfinished request heads: bytes on the books per connection,
// and the largest refused first once the total passes the limit.
#include "http/head_budget.h"

namespace corvane {

void HeadBudget::update(const void* key, std::size_t bytes, Wait wait,
                        const std::weak_ptr<const ConnectionActions>& holder) {
  std::vector<std::pair<std::shared_ptr<const ConnectionActions>, Wait>> refused;
  {
    MutexLock lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
      if (found->second.bytes == bytes && found->second.wait == wait) return;
      total_ -= found->second.bytes;
      bySize_.erase({found->second.bytes, key});
      entries_.erase(found);
    }
    if (bytes > 0) {
      entries_.emplace(key, Entry{bytes, wait, holder});
      bySize_.emplace(bytes, key);
      total_ += bytes;
    }
    while (total_ > limit_ && !bySize_.empty()) {
      const auto largest = std::prev(bySize_.end());
      const auto entry = entries_.find(largest->second);
      total_ -= largest->first;
      if (auto alive = entry->second.holder.lock()) refused.emplace_back(std::move(alive), entry->second.wait);
      entries_.erase(entry);
      bySize_.erase(largest);
    }
  }
  // Outside the lock: a holder's last reference may go here, and its
  // destructor updates the books.
  for (const auto& [victim, judged] : refused) victim->refuseOverBudget(judged);
}

std::size_t HeadBudget::total() const {
  MutexLock lock(mutex_);
  return total_;
}

}  // namespace corvane
