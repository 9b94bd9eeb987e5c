// The coin record, the making of a new one, and its JSON forms (the whole record, the listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "json_writer.h"

namespace corvane {

struct Coin {
  std::string Abrv;
  std::int64_t Value = 0;
  std::int64_t Amount = 0;
  std::string Signature;
  std::int64_t Timestamp = 0;
  std::string Metadata;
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

// Writes the record as a JSON object of its six fields, in field order; a
// withheld signature is written as the empty string.
void writeCoinJson(JsonWriter& json, const Coin& coin, SignatureView view = SignatureView::kShown);

// Appends the listing document (without its newline): one member per coin,
// named by its key in key order, holding the coin's public view: Abrv, Value,
// Amount and Timestamp, never its signature or metadata.
void appendListingJson(std::string& out, const CoinMap& coins);

}  // namespace corvane
