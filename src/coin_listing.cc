// The coin listing: its copy and its JSON form.
#include "coin_listing.h"

#include <cstring>
#include <string_view>

#include "json_writer.h"

namespace corvane {
namespace {

// Room for an abbreviation of up to 6 bytes and a key of as many.
constexpr std::size_t kTypicalTextBytes = 12;

void appendLiteral(char*& out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  out += text.size();
}

}  // namespace

void CoinListing::copyFrom(const CoinMap& coins) {
  entries_.clear();
  texts_.clear();
  entries_.reserve(coins.size());
  texts_.reserve(coins.size() * kTypicalTextBytes);
  for (const auto& [key, coin] : coins) {
    texts_.append(key);
    texts_.append(coin.Abrv);
    entries_.push_back({coin.Value, coin.Amount, coin.Timestamp, key.size(),
                        coin.Abrv.size()});
  }
}

void CoinListing::appendJson(std::string& out) const {
  // The most one member takes beyond its two texts: punctuation, names, numbers.
  constexpr std::size_t kMemberOverhead = 64 + 3 * kMaxDecimalSize;
  constexpr std::size_t kTypicalMemberSize = 80;
  // Members are written on the stack and appended, so the answer's buffer is
  // reserved once and never zero-filled.
  char member[512];
  out.reserve(out.size() + entries_.size() * kTypicalMemberSize + 2);
  out.push_back('{');
  const char* text = texts_.data();
  bool first = true;
  for (const Entry& entry : entries_) {
    const std::string_view key(text, entry.keySize);
    const std::string_view abrv(text + entry.keySize, entry.abrvSize);
    text += entry.keySize + entry.abrvSize;
    const std::size_t bound = 1 + maxJsonStringSize(key.size()) + maxJsonStringSize(abrv.size()) + kMemberOverhead;
    std::string large;
    char* start = member;
    if (bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    if (!first) *end++ = ',';
    end = writeJsonString(end, key);
    appendLiteral(end, ":{\"Abrv\":");
    end = writeJsonString(end, abrv);
    appendLiteral(end, ",\"Value\":");
    end = writeDecimal(end, entry.Value);
    appendLiteral(end, ",\"Amount\":");
    end = writeDecimal(end, entry.Amount);
    appendLiteral(end, ",\"Timestamp\":");
    end = writeDecimal(end, entry.Timestamp);
    *end++ = '}';
    out.append(start, static_cast<std::size_t>(end - start));
    first = false;
  }
  out.push_back('}');
}

std::size_t CoinListing::capacityBytes() const {
  return entries_.capacity() * sizeof(Entry) + texts_.capacity();
}

void CoinListing::release() {
  std::vector<Entry>().swap(entries_);
  std::string().swap(texts_);
}

}  // namespace corvane
