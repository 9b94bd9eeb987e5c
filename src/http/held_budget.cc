// The held budget: each connection's own bytes and its answer's shared
// pieces on the books, the longest waiting taken off first past the limit.
#include "http/held_budget.h"

namespace corvane {

void HeldBudget::hold(const void* key, std::size_t ownBytes, const std::vector<BodyPiece>& pieces, Wait wait,
                      const std::weak_ptr<const ConnectionActions>& holder) {
  GivingWay givingWay;
  {
    MutexLock lock(mutex_);
    // The old entry goes first, so that a connection booked again is not counted twice.
    if (const auto found = entries_.find(key); found != entries_.end()) removeEntry(found);
    Entry entry{ownBytes, nextEvent_++, {}, wait, holder};
    entry.pieces.reserve(pieces.size());
    for (const BodyPiece& piece : pieces) {
      if (!piece.owner) continue;
      entry.pieces.emplace_back(piece.bytes.data(), piece.bytes.size());
      holdPiece(entry.pieces.back());
    }
    total_ += ownBytes;
    // Must precede overLimit: the newest number sorts last, so this connection is the one the loop
    // spares.
    longestWaitingFirst_.emplace(entry.since, key);
    entries_.emplace(key, std::move(entry));
    givingWay = overLimit();
  }
  // Outside the lock: a holder's last reference may go here, and its
  // destructor releases its place on the books.
  for (const auto& [connection, judged] : givingWay) connection->giveWay(judged);
}

void HeldBudget::progressed(const void* key) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  // The number is part of the set's key, so the old pair is erased before it changes.
  longestWaitingFirst_.erase({found->second.since, key});
  found->second.since = nextEvent_++;
  longestWaitingFirst_.emplace(found->second.since, key);
}

void HeldBudget::release(const void* key) {
  MutexLock lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) removeEntry(found);
}

std::size_t HeldBudget::total() const {
  MutexLock lock(mutex_);
  return total_;
}

void HeldBudget::removeEntry(std::unordered_map<const void*, Entry>::iterator entry) {
  total_ -= entry->second.ownBytes;
  for (const PieceKey& piece : entry->second.pieces) releasePiece(piece);
  longestWaitingFirst_.erase({entry->second.since, entry->first});
  entries_.erase(entry);
}

// A 1000-byte piece held by two answers adds 1000 with the first and nothing with the second;
// releasePiece subtracts it when the last holder goes.
void HeldBudget::holdPiece(const PieceKey& piece) {
  if (pieceHolders_[piece]++ == 0) total_ += piece.second;
}

void HeldBudget::releasePiece(const PieceKey& piece) {
  // Needs no check for a missing key: removeEntry passes only pieces that holdPiece counted for
  // that entry.
  const auto found = pieceHolders_.find(piece);
  if (--found->second > 0) return;
  total_ -= piece.second;
  pieceHolders_.erase(found);
}

HeldBudget::GivingWay HeldBudget::overLimit() {
  GivingWay givingWay;
  // With a limit of 100 and entries of 60, 30 and 50, oldest first, one removal brings 140 down to
  // 80. Removing an entry whose pieces others still hold frees only its own bytes, so the total is
  // tested again each time.
  while (total_ > limit_ && longestWaitingFirst_.size() > 1) {
    const auto entry = entries_.find(longestWaitingFirst_.begin()->second);
    if (auto alive = entry->second.holder.lock()) givingWay.emplace_back(std::move(alive), entry->second.wait);
    removeEntry(entry);
  }
  return givingWay;
}

}  // namespace corvane
