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

void appendCoinJson(std::string& out, const Coin& coin, SignatureView view) {
  const std::string_view signature = view == SignatureView::kShown ? std::string_view(coin.Signature) : "";
  const std::string_view metadata = coin.Metadata;
  // One sizing of the buffer for the worst case, then every piece written in place.
  const std::size_t start = out.size();
  out.resize(start + maxJsonStringSize(coin.Abrv.size()) + maxJsonStringSize(signature.size()) +
             maxJsonStringSize(metadata.size()) + 64 + 3 * kMaxDecimalSize);
  char* at = out.data() + start;
  *at++ = '{';
  at = writeJsonString(writeMemberName(at, kAbrvName), coin.Abrv);
  *at++ = ',';
  at = writeDecimal(writeMemberName(at, kValueName), coin.Value);
  *at++ = ',';
  at = writeDecimal(writeMemberName(at, kAmountName), coin.Amount);
  *at++ = ',';
  at = writeJsonString(writeMemberName(at, kSignatureName), signature);
  *at++ = ',';
  at = writeDecimal(writeMemberName(at, kTimestampName), coin.Timestamp);
  *at++ = ',';
  at = writeJsonString(writeMemberName(at, kMetadataName), metadata);
  *at++ = '}';
  out.resize(static_cast<std::size_t>(at - out.data()));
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
