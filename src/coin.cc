// The coin record, the making of a new one, and its JSON forms (the whole record, the listing).
#include "coin.h"

#include <cstring>
#include <ctime>

#include "decimal.h"
#include "secrets.h"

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

// Writes "key":{public view} at out, which has room for the member's bound.
char* writeCoinInfoMember(char* out, std::string_view key, const Coin& coin) {
  out = writeJsonString(out, key);
  *out++ = ':';
  *out++ = '{';
  out = writeJsonString(writeMemberName(out, kAbrvName), coin.Abrv);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kValueName), coin.Value);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kAmountName), coin.Amount);
  *out++ = ',';
  out = writeDecimal(writeMemberName(out, kTimestampName), coin.Timestamp);
  *out++ = '}';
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

void appendListingJson(std::string& out, const CoinMap& coins) {
  // The most one member takes beyond its two texts: punctuation, names, numbers.
  constexpr std::size_t kMemberOverhead = 64 + 3 * kMaxDecimalSize;
  constexpr std::size_t kTypicalMemberSize = 80;
  // Members are written on the stack and appended, so the answer's buffer is
  // reserved once and never zero-filled.
  char member[512];
  out.reserve(out.size() + coins.size() * kTypicalMemberSize + 2);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, coin] : coins) {
    const std::size_t bound = 1 + maxJsonStringSize(key.size()) + maxJsonStringSize(coin.Abrv.size()) + kMemberOverhead;
    if (bound <= sizeof member) {
      char* end = member;
      if (!first) *end++ = ',';
      end = writeCoinInfoMember(end, key, coin);
      out.append(member, static_cast<std::size_t>(end - member));
    } else {
      if (!first) out.push_back(',');
      const std::size_t used = out.size();
      out.resize(used + bound);
      out.resize(static_cast<std::size_t>(writeCoinInfoMember(out.data() + used, key, coin) - out.data()));
    }
    first = false;
  }
  out.push_back('}');
}

}  // namespace corvane
