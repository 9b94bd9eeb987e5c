// The coin listing: its copy and its JSON form.
#include "coin_listing.h"

#include <cstring>
#include <string_view>

#include "json_writer.h"

namespace corvane {
namespace {

// Room for an abbreviation of up to 6 bytes and a key of as many.
constexpr std::size_t kTypicalTextBytes = 12;
// Texts of up to this many bytes are copied with one fixed-size copy.
constexpr std::size_t kTextSlack = 16;
void appendLiteral(char*& out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  out += text.size();
}

}  // namespace

void CoinListing::reserve(std::size_t count, std::size_t textBytes) {
  if (count > entryCapacity_) {
    std::unique_ptr<Entry[]> grown(new Entry[count]);
    if (entryCount_ > 0) std::memcpy(grown.get(), entries_.get(), entryCount_ * sizeof(Entry));
    entries_ = std::move(grown);
    entryCapacity_ = count;
  }
  if (textBytes + kTextSlack > textCapacity_) {
    const std::size_t capacity = textBytes + kTextSlack;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (textSize_ > 0) std::memcpy(grown.get(), texts_.get(), textSize_);
    texts_ = std::move(grown);
    textCapacity_ = capacity;
  }
}

void CoinListing::appendText(const std::string& text) {
  char* out = texts_.get() + textSize_;
  // A text held in place (at most 15 bytes) is read in one copy of its
  // in-place buffer; the bytes past its end are copied but not counted.
  if (text.size() <= kTextSlack && text.capacity() < kTextSlack) {
    std::memcpy(out, text.data(), kTextSlack);
  } else {
    std::memcpy(out, text.data(), text.size());
  }
  textSize_ += text.size();
}

void CoinListing::clear() {
  entryCount_ = 0;
  textSize_ = 0;
}

void CoinListing::reserveFor(std::size_t coins) { reserve(coins, coins * kTypicalTextBytes); }

void CoinListing::append(const std::string& key, const std::string& abrv, std::int64_t value, std::int64_t amount,
                         std::int64_t timestamp) {
  const std::size_t textBytes = key.size() + abrv.size();
  if (entryCount_ == entryCapacity_ || textSize_ + textBytes + kTextSlack > textCapacity_) {
    reserve(2 * entryCount_ + 16, 2 * (textSize_ + textBytes));
  }
  appendText(key);
  appendText(abrv);
  entries_[entryCount_++] = Entry{value, amount, timestamp, key.size(), abrv.size()};
}

void CoinListing::copyFrom(const CoinMap& coins) {
  clear();
  reserveFor(coins.size());
  for (const auto& [key, coin] : coins) append(key, coin.Abrv, coin.Value, coin.Amount, coin.Timestamp);
}

void CoinListing::copyFrom(const CoinOrder& order) {
  clear();
  reserveFor(order.size());
  order.forEach([this](const CoinOrder::Entry& entry) {
    const Coin& coin = entry.second;
    append(entry.first, coin.Abrv, coin.Value, coin.Amount, coin.Timestamp);
  });
}

void CoinListing::appendJson(std::string& out) const {
  // The most one member takes beyond its two texts: punctuation, names, numbers.
  constexpr std::size_t kMemberOverhead = 64 + 3 * kMaxDecimalSize;
  constexpr std::size_t kTypicalMemberSize = 80;
  // Members are written on the stack and appended, so the answer's buffer is
  // reserved once and never zero-filled.
  char member[512];
  out.reserve(out.size() + entryCount_ * kTypicalMemberSize + 2);
  out.push_back('{');
  const char* text = texts_.get();
  bool first = true;
  for (std::size_t i = 0; i < entryCount_; ++i) {
    const Entry& entry = entries_[i];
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

std::size_t CoinListing::capacityBytes() const { return entryCapacity_ * sizeof(Entry) + textCapacity_; }

void CoinListing::release() {
  entries_.reset();
  texts_.reset();
  entryCount_ = entryCapacity_ = textSize_ = textCapacity_ = 0;
}

}  // namespace corvane
