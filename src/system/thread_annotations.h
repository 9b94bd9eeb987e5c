// Lock annotations that clang's -Wthread-safety checks at compile time; with
// other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) CORVANE_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)
// A member that may be read or changed only while the lock is held.
#define GUARDED_BY(lock) CORVANE_THREAD_ANNOTATION(guarded_by(lock))
// A function that must be called with the lock held.
#define REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without the lock held (the lock is not re-entrant).
#define EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases a lock held on entry.
#define RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns a reference to the lock named, so that holding what
// it returns is holding that lock.
#define RETURN_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(lock_returned(x))
