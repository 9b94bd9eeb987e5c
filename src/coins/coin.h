// The coin record, the making of a new one, and its JSON forms (the whole record, the listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "text/decimal.h"
#include "text/json_writer.h"
#include "text/shared_text.h"

namespace corvane {

struct Coin {
  std::string Abrv;
  std::int64_t Value = 0;
  std::int64_t Amount = 0;
  std::string Signature;
  std::int64_t Timestamp = 0;
  SharedText Metadata;  // shared by the record and every copy of it
};

// The coins of the market by key, in ascending byte order of key.
using CoinMap = std::map<std::string, Coin, std::less<>>;

constexpr std::size_t kMaxStoredMetadata = 100;

// Makes a new unfiled record: metadata cut to its first 100 bytes, a fresh
// signature and the current Unix time.
[[nodiscard]] Coin NewCoin(std::string_view abbreviation, std::string_view metadata, std::int64_t value,
                           std::int64_t amount);

// Whether an answer may show the coin's signature, its creator's access token.
enum class SignatureView { kShown, kWithheld };

// Appends the record as a JSON object of its six fields, in field order; a
// withheld signature is written as the empty string.
void appendCoinJson(std::string& out, const Coin& coin, SignatureView view = SignatureView::kShown);

// The most bytes that writeListingMember writes for a key and an Abrv of these sizes.
constexpr std::size_t maxListingMemberSize(std::size_t keySize, std::size_t abrvSize) {
  // Beyond the two texts: punctuation, member names and three numbers.
  return maxJsonStringSize(keySize) + maxJsonStringSize(abrvSize) + 64 + 3 * kMaxDecimalSize;
}

// Writes one member of the listing, named by the coin's key and holding its
// public view, "key":{"Abrv":...,"Value":...,"Amount":...,"Timestamp":...},
// never its signature or metadata, at out, which has room for
// maxListingMemberSize bytes; returns the end of what it wrote.
[[nodiscard]] char* writeListingMember(char* out, std::string_view key, std::string_view abrv, std::int64_t value,
                                       std::int64_t amount, std::int64_t timestamp);

}  // namespace corvane
