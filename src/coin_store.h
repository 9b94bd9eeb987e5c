// The coin record, its JSON form, coin files, signatures and the start-up scan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json_writer.h"
#include "shared_text.h"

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

// Whether an answer may show the coin's signature, its creator's access token.
enum class SignatureView { kShown, kWithheld };

// Writes the record as a JSON object of its six fields, in field order; a
// withheld signature is written as the empty string.
void writeCoinJson(JsonWriter& json, const Coin& coin, SignatureView view = SignatureView::kShown);

// Appends the listing document (without its newline): one member per coin,
// named by its key in key order, holding the coin's public view: Abrv, Value,
// Amount and Timestamp, never its signature or metadata.
void appendListingJson(std::string& out, const CoinMap& coins);

// True when given is exactly the stored signature; compares in constant time.
bool signatureMatches(std::string_view given, std::string_view stored);

// Returns 16 lowercase hexadecimal digits from 8 bytes of a secure random source.
std::string generateSignature();

// Makes a new unfiled record: metadata cut to its first 100 bytes, a fresh
// signature and the current Unix time.
Coin NewCoin(std::string_view abbreviation, std::string_view metadata, std::int64_t value, std::int64_t amount);

// The six-line coin file content of the record, without a final line feed.
std::string coinFileContent(const Coin& coin);

// Parses a coin file's content; nullopt when it has fewer than six lines or
// its fifth line is no signed 64-bit decimal.
std::optional<Coin> parseCoinFile(std::string_view content);

// True when name is a single entry of the working directory that a six-line
// coin file can be written under: not empty, not "." or "..", and holding no
// "/", no NUL byte and no line feed.
bool isCoinFileName(std::string_view name);

// Replaces the coin file named by the record's Abrv atomically (a temporary
// file renamed over it). A new file gets mode 0600; a replaced one keeps the
// 0777 bits of the file it replaces. Returns false when nothing was written.
bool dumpCoin(const Coin& coin);

// Removes the coin file of that name. Returns false when nothing was removed.
bool removeCoinFile(std::string_view name);

// Reads the coin file of a directory entry. Returns nullopt when the name is
// not 3 to 6 bytes or holds a line feed, the file can't be read or is no
// regular file once links are followed (after printing the failure line), or
// its content does not parse.
std::optional<Coin> loadCoin(std::string_view name);

// Loads every coin file of the working directory, keyed by file name, after
// removing the temporary files that an interrupted dumpCoin left behind.
CoinMap scanCoinFiles();

}  // namespace corvane
