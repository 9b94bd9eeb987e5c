// The fuzz targets' assertion: a broken invariant aborts, so the fuzzer
// records the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Aborts with the failed condition and its place when condition is false.
#define FUZZ_CHECK(condition) FUZZ_CHECK_ABOUT(condition, std::string_view())

// As FUZZ_CHECK, also printing the text the condition was about.
#define FUZZ_CHECK_ABOUT(condition, text)                                                  \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      const std::string_view about_ = (text);                                              \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      if (!about_.empty()) {                                                               \
        std::fprintf(stderr, "about: %.*s\n", static_cast<int>(about_.size()), about_.data()); \
      }                                                                                    \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
