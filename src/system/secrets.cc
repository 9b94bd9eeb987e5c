// Secrets: tokens from a secure random source (the coin signature), compared in constant time.
#include "system/secrets.h"

#include <algorithm>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "text/hex.h"

namespace corvane {

std::string randomHex(std::size_t byteCount) {
  unsigned char bytes[16] = {};
  byteCount = std::min(byteCount, sizeof bytes);
  if (RAND_bytes(bytes, static_cast<int>(byteCount)) != 1) {
    // The secure source failing is no reason to hand out a guessable token.
    std::abort();
  }
  std::string hex;
  appendHex(hex, bytes, byteCount);
  return hex;
}

std::string generateSignature() { return randomHex(8); }

bool secretsEqual(std::string_view given, std::string_view stored) {
  return given.size() == stored.size() && CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}

}  // namespace corvane
