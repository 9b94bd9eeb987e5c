// A mutex that clang's lock annotations know, its scoped guard, and waiting
// on a condition variable while holding it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "system/thread_annotations.h"

namespace corvane {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // Releases the mutex while waiting for condition to be notified, and holds
  // it again on return; may return without a notification, so call it in a
  // loop over the awaited state.
  void wait(std::condition_variable& condition) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    condition.wait(held);
    held.release();  // still held, by the caller
  }

 private:
  std::mutex mutex_;
};

// Holds the mutex for its lifetime; it cannot be copied.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace corvane
