// How much the sanitizers weigh on what a test measures: the bounds of the
// tests are the plain build's, times these; and whether a test can limit a
// server's address space at all.
#pragma once

namespace corvane::testing {

// Memory: the sanitizers keep memory of their own beside each byte a server
// holds (shadow memory, red zones, freed blocks held back for a while).
// Time: the bounds on waiting, for a build that runs several times slower.
// Address space: AddressSanitizer and ThreadSanitizer map terabytes of
// shadow at start, so no address-space limit lets a server of theirs run.
#if defined(__SANITIZE_THREAD__)
inline constexpr long long kSanitizerMemoryFactor = 8;
inline constexpr int kSanitizerTimeFactor = 8;
inline constexpr bool kAddressSpaceLimitApplies = false;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr long long kSanitizerMemoryFactor = 2;
inline constexpr int kSanitizerTimeFactor = 3;
inline constexpr bool kAddressSpaceLimitApplies = false;
#else
inline constexpr long long kSanitizerMemoryFactor = 1;
inline constexpr int kSanitizerTimeFactor = 1;
inline constexpr bool kAddressSpaceLimitApplies = true;
#endif

}  // namespace corvane::testing
