// How much slower the sanitizers make the board: the bounds on waiting in
// the tests of large markets are the plain build's, times this.
#pragma once

namespace corvane::board::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerFactor = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerFactor = 3;
#else
inline constexpr int kSanitizerFactor = 1;
#endif

}  // namespace corvane::board::testing
