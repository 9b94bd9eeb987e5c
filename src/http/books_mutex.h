// The mutex of the connections' shared books (the head budget, the held
// budget, the idle lists), annotated so that clang checks what it guards.
#pragma once

#include <mutex>

#include "system/thread_annotations.h"

namespace corvane {

class CAPABILITY("mutex") BooksMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a BooksMutex for its lifetime.
class SCOPED_CAPABILITY BooksLock {
 public:
  explicit BooksLock(BooksMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~BooksLock() RELEASE() { mutex_.unlock(); }
  BooksLock(const BooksLock&) = delete;
  BooksLock& operator=(const BooksLock&) = delete;

 private:
  BooksMutex& mutex_;
};

}  // namespace corvane
