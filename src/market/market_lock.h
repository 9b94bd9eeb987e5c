// The database lock: one exclusive, non-re-entrant mutex that spins briefly
// before it sleeps, since every request takes it for a short time.
#pragma once

#include <pthread.h>

#include "system/thread_annotations.h"

namespace corvane {

class CAPABILITY("mutex") MarketLock {
 public:
  MarketLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Handing a briefly held lock over by sleeping and waking costs more than the hold itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~MarketLock() { pthread_mutex_destroy(&mutex_); }
  MarketLock(const MarketLock&) = delete;
  MarketLock& operator=(const MarketLock&) = delete;

  void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace corvane
