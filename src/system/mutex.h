// The one mutex of the tree, which clang's lock annotations know, its scoped
// guard, and waiting on a condition variable while holding it.
#pragma once

#include <pthread.h>

#include <condition_variable>

#include "system/thread_annotations.h"

namespace corvane {

// An exclusive, non-re-entrant mutex that spins briefly before it sleeps:
// every lock of the service is held for a short time, and handing a briefly
// held lock over by sleeping and waking costs more than the hold itself.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }

  // Releases the mutex while waiting for condition to be notified, and holds
  // it again on return; may return without a notification, so call it in a
  // loop over the awaited state.
  void wait(std::condition_variable& condition) REQUIRES(this) {
    // The standard condition variable is a POSIX one, notified as such.
    pthread_cond_wait(condition.native_handle(), &mutex_);
  }

 private:
  pthread_mutex_t mutex_;
};

// Holds the mutex for its lifetime, so that it is released on every way out
// of the scope; it cannot be copied.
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
