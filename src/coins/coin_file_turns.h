// The turns of coin-file operations: the writes and removals of one file
// name reach the disk one at a time, in the order their turns were taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "system/mutex.h"
#include "system/thread_annotations.h"

namespace corvane {

class CoinFileTurns {
 public:
  // A place in the queue of one file name. It is taken under the database
  // lock, so turns follow the order in which requests took it, and waited
  // for outside it. Ending it, or dropping it unended, lets the next turn go
  // once every earlier turn of the name has ended.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

    // Whether this turn is in a queue; an empty turn waits for nothing.
    bool held() const { return turns_ != nullptr; }
    // Returns once every earlier turn of this name has ended.
    void wait();
    // Lets the next turn of this name go.
    void end();

   private:
    friend class CoinFileTurns;
    Turn(CoinFileTurns* turns, std::string name, std::uint64_t ticket)
        : turns_(turns), name_(std::move(name)), ticket_(ticket) {}

    CoinFileTurns* turns_ = nullptr;
    std::string name_;
    std::uint64_t ticket_ = 0;
  };

  CoinFileTurns() = default;
  CoinFileTurns(const CoinFileTurns&) = delete;
  CoinFileTurns& operator=(const CoinFileTurns&) = delete;

  // The next turn of the file name: after every turn taken before it.
  Turn take(std::string_view name) EXCLUDES(mutex_);

  // How many turns of the name are waiting for an earlier one to end, so
  // that a test can tell when they all wait.
  std::size_t waitingTurns(std::string_view name) EXCLUDES(mutex_);

 private:
  // The turns of one name: those taken, and those ended.
  struct Queue {
    std::uint64_t taken = 0;
    std::uint64_t ended = 0;
    std::size_t waiting = 0;
    std::condition_variable changed;
  };

  void wait(const std::string& name, std::uint64_t ticket) EXCLUDES(mutex_);
  void end(const std::string& name) EXCLUDES(mutex_);
  // The queue of a name with a turn not yet ended. REQUIRES: there is one.
  Queue& queueWithTurns(const std::string& name) REQUIRES(mutex_);

  // Taken inside the database lock (take) or without it (wait, end), never
  // the other way round, and held only for a few memory steps.
  Mutex mutex_;
  // Only names with a turn not yet ended: the entry goes with its last turn.
  std::unordered_map<std::string, Queue> queues_ GUARDED_BY(mutex_);
};

}  // namespace corvane
