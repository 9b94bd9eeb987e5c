// The budget of memory held for connections that wait on their clients once
// a request's head is complete: a body not yet sent, an answer not yet read.
// Past it, the connections that have waited longest give way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/connection_actions.h"
#include "http/request_response.h"
#include "system/mutex.h"

namespace corvane {

class HeldBudget {
 public:
  explicit HeldBudget(std::size_t limit) : limit_(limit) {}

  // Books what the connection known as key (reached through holder) holds
  // while, in wait, it waits on its client: ownBytes of its own, and the
  // shared pieces of its answer, each counted once however many answers hold
  // it (pieces of static storage are not counted). Replaces what the
  // connection had on the books; it has waited since now. While the total is
  // over the limit, the connections that have waited longest are taken off
  // the books and asked to give way in the waits they were booked in; never
  // the one that waited least, so that a single answer larger than the budget
  // still reaches a client that reads it.
  void hold(const void* key, std::size_t ownBytes, const std::vector<BodyPiece>& pieces, Wait wait,
            const std::weak_ptr<const ConnectionActions>& holder) EXCLUDES(mutex_);

  // The connection's client took bytes (or sent some): it has waited since now.
  void progressed(const void* key) EXCLUDES(mutex_);

  // Takes the connection off the books, if it is on them.
  void release(const void* key) EXCLUDES(mutex_);

  // The bytes on the books now.
  std::size_t total() const EXCLUDES(mutex_);

 private:
  using PieceKey = std::pair<const char*, std::size_t>;
  struct Entry {
    std::size_t ownBytes;
    std::uint64_t since;  // when it last began to wait, in the order of events
    std::vector<PieceKey> pieces;
    Wait wait;
    std::weak_ptr<const ConnectionActions> holder;
  };
  using GivingWay = std::vector<std::pair<std::shared_ptr<const ConnectionActions>, Wait>>;

  void removeEntry(std::unordered_map<const void*, Entry>::iterator entry) REQUIRES(mutex_);
  void holdPiece(const PieceKey& piece) REQUIRES(mutex_);
  void releasePiece(const PieceKey& piece) REQUIRES(mutex_);
  // Takes the longest waiting off the books until the total is within the limit.
  GivingWay overLimit() REQUIRES(mutex_);

  const std::size_t limit_;
  mutable Mutex mutex_;
  std::size_t total_ GUARDED_BY(mutex_) = 0;
  std::uint64_t nextEvent_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<const void*, Entry> entries_ GUARDED_BY(mutex_);
  std::set<std::pair<std::uint64_t, const void*>> longestWaitingFirst_ GUARDED_BY(mutex_);
  std::map<PieceKey, std::size_t> pieceHolders_ GUARDED_BY(mutex_);  // how many entries hold each piece
};

}  // namespace corvane
