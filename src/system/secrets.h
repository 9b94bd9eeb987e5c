// Secrets: tokens from a secure random source (the coin signature), compared in constant time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Returns 2 * byteCount lowercase hexadecimal digits from byteCount (at most
// 16) bytes of a secure random source. Aborts when the source fails.
[[nodiscard]] std::string randomHex(std::size_t byteCount);

// Returns 16 lowercase hexadecimal digits from 8 bytes of a secure random source.
[[nodiscard]] std::string generateSignature();

// True when given is exactly the stored secret; takes time independent of
// the bytes compared, so a guess learns nothing from how fast it fails.
[[nodiscard]] bool secretsEqual(std::string_view given, std::string_view stored);

// True when given is exactly the stored signature, compared as a secret.
[[nodiscard]] inline bool signatureMatches(std::string_view given, std::string_view stored) {
  return secretsEqual(given, stored);
}

}  // namespace corvane
