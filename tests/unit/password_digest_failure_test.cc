// The password digest when the crypto library finds no memory: it fails
// loudly rather than hand back a digest of uninitialised bytes.
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "market/accounts.h"

namespace corvane {
namespace {

// While set, every allocation of the crypto library fails.
std::atomic<bool> refuseCryptoMemory{false};

void* cryptoMalloc(std::size_t size, const char*, int) {
  return refuseCryptoMemory ? nullptr : std::malloc(size);
}
void* cryptoRealloc(void* memory, std::size_t size, const char*, int) {
  return refuseCryptoMemory ? nullptr : std::realloc(memory, size);
}
void cryptoFree(void* memory, const char*, int) { std::free(memory); }

// The library takes its allocator only before its first allocation.
const bool kAllocatorSet = CRYPTO_set_mem_functions(cryptoMalloc, cryptoRealloc, cryptoFree) == 1;

TEST(PasswordDigest, WithoutMemoryItThrowsAndAfterwardsDigestsAsBefore) {
  ASSERT_TRUE(kAllocatorSet) << "the crypto library allocated before the test could set its allocator";
  const std::string before = HashPassword("secret");
  ASSERT_EQ(before.size(), 20u);
  refuseCryptoMemory = true;
  EXPECT_THROW(HashPassword("secret"), std::bad_alloc);
  refuseCryptoMemory = false;
  EXPECT_EQ(HashPassword("secret"), before);
}

}  // namespace
}  // namespace corvane
