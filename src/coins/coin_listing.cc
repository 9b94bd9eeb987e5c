// The coin listing: its copy, the texts of its runs and its JSON form.
#include "coins/coin_listing.h"

#include <cstring>
#include <string_view>
#include <utility>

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

constexpr std::size_t kTypicalMemberSize = 80;

}  // namespace

class CoinListing::LongTexts {
 public:
  explicit LongTexts(const CoinListing& listing)
      : next_(listing.longTexts_.data()), sizes_(listing.longTextSizes_.data()) {}

  std::string_view take() {
    const std::string_view text(next_, *sizes_++);
    next_ += text.size();
    return text;
  }

 private:
  const char* next_;
  const std::size_t* sizes_;
};

void CoinListing::reserveFor(std::size_t coins) {
  if (coins <= viewCapacity_) return;
  views_.reset(new CoinView[coins]);
  viewCapacity_ = coins;
  viewCount_ = 0;
  // Room for twice as many runs as a market of that size is built with;
  // removals can leave more, smaller runs, and then the copy grows it.
  segments_.reserve(coins / 128 + 1);
}

void CoinListing::copyFrom(const CoinOrder& order) {
  reserveFor(order.size());
  segments_.clear();
  viewCount_ = 0;
  longTexts_.clear();
  longTextSizes_.clear();
  const std::vector<CoinOrder::Run>& runs = order.runs();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const CoinOrder::Run& run = runs[r];
    Segment& segment = segments_.emplace_back();
    segment.runIndex = r;
    segment.version = run.version;
    if (run.textIsCurrent()) {
      segment.text = run.text;
      continue;
    }
    segment.viewCount = run.views.size();
    std::memcpy(views_.get() + viewCount_, run.views.data(), run.views.size() * sizeof(CoinView));
    viewCount_ += run.views.size();
    if (order.longTexts() == 0) continue;
    const std::size_t textsBefore = longTextSizes_.size();
    for (const CoinView& view : run.views) {
      if (view.keySize() == CoinView::kLongText) {
        longTexts_.append(view.entry->first);
        longTextSizes_.push_back(view.entry->first.size());
      }
      if (view.abrvSize == CoinView::kLongText) {
        longTexts_.append(view.entry->second.Abrv);
        longTextSizes_.push_back(view.entry->second.Abrv.size());
      }
    }
    segment.longTextCount = longTextSizes_.size() - textsBefore;
  }
}

void CoinListing::copyFrom(const CoinMap& coins) {
  CoinOrder order;
  order.build(coins);
  copyFrom(order);
}

void CoinListing::appendMembers(std::string& out, const CoinView* views, std::size_t count,
                                LongTexts& longTexts) const {
  // Members are written on the stack and appended, so the buffer is reserved
  // once and never zero-filled.
  char member[512];
  for (std::size_t i = 0; i < count; ++i) {
    const CoinView& view = views[i];
    char keyBytes[CoinView::kInlineText];
    const std::string_view key = view.keySize() == CoinView::kLongText ? longTexts.take() : inlineKey(view, keyBytes);
    const std::string_view abrv =
        view.abrvSize == CoinView::kLongText ? longTexts.take() : std::string_view(view.abrv, view.abrvSize);
    const std::size_t bound = 1 + maxListingMemberSize(key.size(), abrv.size());
    std::string large;
    char* start = member;
    if (bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    *end++ = ',';
    end = writeListingMember(end, key, abrv, view.Value, view.Amount, view.Timestamp);
    out.append(start, static_cast<std::size_t>(end - start));
  }
}

bool CoinListing::writeRunTexts() {
  LongTexts longTexts(*this);
  const CoinView* views = views_.get();
  std::size_t written = 0;
  for (Segment& segment : segments_) {
    if (segment.text != nullptr) continue;
    auto text = std::make_shared<std::string>();
    text->reserve(segment.viewCount * kTypicalMemberSize);
    appendMembers(*text, views, segment.viewCount, longTexts);
    views += segment.viewCount;
    segment.text = std::move(text);
    ++written;
  }
  handedBack_.reserve(written);
  return written > 0;
}

void CoinListing::offerTextsTo(CoinOrder& order) {
  for (const Segment& segment : segments_) {
    if (segment.viewCount == 0 || segment.text == nullptr) continue;  // shared, or not written yet
    RunText offered = segment.text;
    order.offerText(segment.runIndex, segment.version, offered);
    handedBack_.push_back(std::move(offered));
  }
}

void CoinListing::appendJson(std::string& out) const {
  std::size_t bytes = 2;
  for (const Segment& segment : segments_) {
    bytes += segment.text != nullptr ? segment.text->size() : segment.viewCount * kTypicalMemberSize;
  }
  out.reserve(out.size() + bytes);
  // Every member is written after a comma; the first comma becomes the brace.
  const std::size_t start = out.size();
  LongTexts longTexts(*this);
  const CoinView* views = views_.get();
  for (const Segment& segment : segments_) {
    if (segment.text != nullptr) {
      // Shared, or written here from the views copied (whose long texts it passes over).
      out.append(*segment.text);
      for (std::size_t i = 0; i < segment.longTextCount; ++i) static_cast<void>(longTexts.take());
    } else {
      appendMembers(out, views, segment.viewCount, longTexts);
    }
    views += segment.viewCount;
  }
  if (out.size() == start) {
    out.append("{}");
    return;
  }
  out[start] = '{';
  out.push_back('}');
}

std::size_t CoinListing::textBytes() const {
  std::size_t bytes = 0;
  for (const Segment& segment : segments_) bytes += segment.text != nullptr ? segment.text->size() : 0;
  return bytes;
}

void CoinListing::shareJson(Response& response) const {
  static constexpr std::string_view kClosing = "}\n";
  response.pieces.reserve(response.pieces.size() + segments_.size() + 1);
  if (segments_.empty()) {
    response.body.append("{}\n");
    return;
  }
  // Every member is written after a comma; the brace stands for the first one.
  response.body.push_back('{');
  bool first = true;
  for (const Segment& segment : segments_) {
    std::string_view bytes = *segment.text;
    if (first) bytes.remove_prefix(1);
    first = false;
    response.pieces.push_back(BodyPiece{segment.text, bytes});
  }
  response.pieces.push_back(BodyPiece{nullptr, kClosing});
}

void CoinListing::releaseTexts() {
  for (Segment& segment : segments_) segment.text.reset();
  handedBack_.clear();
}

std::size_t CoinListing::capacityBytes() const {
  return viewCapacity_ * sizeof(CoinView) + longTexts_.capacity() + longTextSizes_.capacity() * sizeof(std::size_t) +
         segments_.capacity() * sizeof(Segment) + handedBack_.capacity() * sizeof(RunText);
}

void CoinListing::release() {
  releaseTexts();
  views_.reset();
  viewCount_ = viewCapacity_ = 0;
  std::string().swap(longTexts_);
  std::vector<std::size_t>().swap(longTextSizes_);
  std::vector<Segment>().swap(segments_);
  std::vector<RunText>().swap(handedBack_);
}

}  // namespace corvane
