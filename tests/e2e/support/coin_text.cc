/*
 * Builds the text that a coin's file should hold and pulls the signature out of an answer. The
 * freshness check accepts exactly 16 characters, so an absent signature, which arrives as "",
 * counts as not fresh.
 */
#include "support/coin_text.h"

#include "support/market_fixture.h"

namespace corvane::testing {

std::string coinFile(const CoinText& coin) {
  return coin.abrv + "\n" + std::to_string(coin.value) + "\n" + std::to_string(coin.amount) + "\n" +
         coin.signature + "\n" + std::to_string(coin.timestamp) + "\n" + coin.metadata;
}

std::string signatureOf(std::string_view answer) { return stringMember(answer, "Signature").value_or(""); }

bool isFreshSignature(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace corvane::testing
