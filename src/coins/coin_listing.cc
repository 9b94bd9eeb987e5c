// The coin listing: its copy and its JSON form.
#include "coins/coin_listing.h"

#include <cstring>
#include <string_view>

#include "coins/coin.h"

namespace corvane {
namespace {

// The key held in a view, unpacked into bytes.
std::string_view inlineKey(const CoinView& view, char (&bytes)[CoinView::kInlineText]) {
  for (std::size_t i = 0; i < CoinView::kInlineText; ++i) {
    bytes[i] = static_cast<char>((view.packedKey >> (56 - 8 * i)) & 0xFF);
  }
  return std::string_view(bytes, view.keySize());
}

}  // namespace

void CoinListing::reserveFor(std::size_t coins) {
  if (coins <= viewCapacity_) return;
  views_.reset(new CoinView[coins]);
  viewCapacity_ = coins;
  viewCount_ = 0;
}

void CoinListing::copyFrom(const CoinOrder& order) {
  reserveFor(order.size());
  viewCount_ = 0;
  for (const CoinOrder::Run& run : order.runs()) {
    std::memcpy(views_.get() + viewCount_, run.data(), run.size() * sizeof(CoinView));
    viewCount_ += run.size();
  }
  longTexts_.clear();
  longTextSizes_.clear();
  if (order.longTexts() == 0) return;
  for (std::size_t i = 0; i < viewCount_; ++i) {
    const CoinView& view = views_[i];
    if (view.keySize() == CoinView::kLongText) {
      longTexts_.append(view.entry->first);
      longTextSizes_.push_back(view.entry->first.size());
    }
    if (view.abrvSize == CoinView::kLongText) {
      longTexts_.append(view.entry->second.Abrv);
      longTextSizes_.push_back(view.entry->second.Abrv.size());
    }
  }
}

void CoinListing::copyFrom(const CoinMap& coins) {
  CoinOrder order;
  order.build(coins);
  copyFrom(order);
}

void CoinListing::appendJson(std::string& out) const {
  constexpr std::size_t kTypicalMemberSize = 80;
  // Members are written on the stack and appended, so the answer's buffer is
  // reserved once and never zero-filled.
  char member[512];
  out.reserve(out.size() + viewCount_ * kTypicalMemberSize + 2);
  out.push_back('{');
  const char* longText = longTexts_.data();
  std::size_t nextLong = 0;
  const auto takeLongText = [&]() {
    const std::string_view text(longText, longTextSizes_[nextLong++]);
    longText += text.size();
    return text;
  };
  for (std::size_t i = 0; i < viewCount_; ++i) {
    const CoinView& view = views_[i];
    char keyBytes[CoinView::kInlineText];
    const std::string_view key = view.keySize() == CoinView::kLongText ? takeLongText() : inlineKey(view, keyBytes);
    const std::string_view abrv =
        view.abrvSize == CoinView::kLongText ? takeLongText() : std::string_view(view.abrv, view.abrvSize);
    const std::size_t bound = 1 + maxListingMemberSize(key.size(), abrv.size());
    std::string large;
    char* start = member;
    if (bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    if (i > 0) *end++ = ',';
    end = writeListingMember(end, key, abrv, view.Value, view.Amount, view.Timestamp);
    out.append(start, static_cast<std::size_t>(end - start));
  }
  out.push_back('}');
}

std::size_t CoinListing::capacityBytes() const {
  return viewCapacity_ * sizeof(CoinView) + longTexts_.capacity() + longTextSizes_.capacity() * sizeof(std::size_t);
}

void CoinListing::release() {
  views_.reset();
  viewCount_ = viewCapacity_ = 0;
  std::string().swap(longTexts_);
  std::vector<std::size_t>().swap(longTextSizes_);
}

}  // namespace corvane
