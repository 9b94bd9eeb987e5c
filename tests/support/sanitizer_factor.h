// How much the sanitizers weigh on what a test measures: the bounds of the
// tests are the plain build's, times these.
#pragma once

namespace corvane::testing {

// Memory: the sanitizers keep memory of their own beside each byte a server
// holds (shadow memory, red zones, freed blocks held back for a while).
// Time: the bounds on waiting, for a build that runs several times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr long long kSanitizerMemoryFactor = 8;
inline constexpr int kSanitizerTimeFactor = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr long long kSanitizerMemoryFactor = 2;
inline constexpr int kSanitizerTimeFactor = 3;
#else
inline constexpr long long kSanitizerMemoryFactor = 1;
inline constexpr int kSanitizerTimeFactor = 1;
#endif

}  // namespace corvane::testing
