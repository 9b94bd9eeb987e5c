// The coin record, the making of a new one, and its JSON forms (the whole record, the listing).
#include "coins/coin.h"

#include <cstring>
#include <ctime>

#include "text/decimal.h"
#include "system/secrets.h"

namespace corvane {
namespace {

// The member names of both JSON forms: the record's field names.
constexpr std::string_view kAbrvName = "Abrv";
constexpr std::string_view kValueName = "Value";
constexpr std::string_view kAmountName = "Amount";
constexpr std::string_view kSignatureName = "Signature";
constexpr std::string_view kTimestampName = "Timestamp";
constexpr std::string_view kMetadataName = "Metadata";

// Writes "name": at out; member names are plain ASCII and need no escaping.
char* writeMemberName(char* out, std::string_view name) {
  *out++ = '"';
  std::memcpy(out, name.data(), name.size());
  out += name.size();
  *out++ = '"';
  *out++ = ':';
  return out;
}

}  // namespace

Coin NewCoin(std::string_view abbreviation, std::string_view metadata, std::int64_t value, std::int64_t amount) {
  Coin coin;
  coin.Abrv.assign(abbreviation);
  coin.Metadata.assign(metadata.substr(0, kMaxStoredMetadata));
  coin.Signature = generateSignature();
  coin.Value = value;
  coin.Amount = amount;
  coin.Timestamp = static_cast<std::int64_t>(std::time(nullptr));
  return coin;
}

void writeCoinJson(JsonWriter& json, const Coin& coin, SignatureView view) {
  json.beginObject();
  json.key(kAbrvName);
  json.string(coin.Abrv);
  json.key(kValueName);
  json.integer(coin.Value);
  json.key(kAmountName);
  json.integer(coin.Amount);
  json.key(kSignatureName);
  json.string(view == SignatureView::kShown ? std::string_view(coin.Signature) : std::string_view());
  json.key(kTimestampName);
  json.integer(coin.Timestamp);
  json.key(kMetadataName);
  json.string(coin.Metadata);
  json.endObject();
}

char* writeListingMember(char* out, std::string_view key, std::string_view abrv, std::int64_t value,
                         std::int64_t amount, std::int64_t timestamp) {
  out = writeJsonString(out, key);
  *out++ = ':';
  *out++ = '{';
  out = writeJsonString(writeMemberName(out, kAbrvName), abrv);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kValueName), value);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kAmountName), amount);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kTimestampName), timestamp);
  *out++ = '}';
  return out;
}

}  // namespace corvane
