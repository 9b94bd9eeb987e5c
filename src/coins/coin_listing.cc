// The coin listing: its views in runs, the copy a listing takes of them, and
// the texts written from the copy.
#include "coins/coin_listing.h"

#include <algorithm>
#include <utility>

namespace corvane {
namespace {

// A run is split in two once it grows past this, so that a creation or a
// removal moves at most this many views and a trade makes this many members
// to be written again; the views of a new market are put in runs half as long.
constexpr std::size_t kMaxRun = 512;

// A thread's copy that grew past this (some 10,000 coins) is freed after its
// listing rather than kept for the thread's next one.
constexpr std::size_t kKeptCopyBytes = 1 << 20;

constexpr std::size_t kTypicalMemberSize = 80;

}  // namespace

// What one listing copied under the lock: for each run, its current text, or
// its coins copied to be written after the lock.
class CoinListing::Copy {
 public:
  struct Segment {
    std::size_t runIndex = 0;
    std::uint64_t version = 0;  // the run's version at the copy
    std::size_t coinCount = 0;  // coins copied for the run, when its text was not current
  };

  std::vector<Segment> segments;
  std::vector<ListingText> texts;  // one per segment: shared, or written from the copied coins
  std::vector<ListedCoin> coins;   // the copied coins of every segment without a text, in order
  std::vector<ListingText> replaced;  // texts the runs let go of, freed after the lock

  std::size_t capacityBytes() const {
    return segments.capacity() * sizeof(Segment) + coins.capacity() * sizeof(ListedCoin) +
           replaced.capacity() * sizeof(ListingText);
  }
};

namespace {

// The buffer of the last document this thread let go of, for its next listing.
std::vector<ListingText>& spareTexts() {
  thread_local std::vector<ListingText> spare;
  return spare;
}

}  // namespace

ListingDocument::~ListingDocument() {
  texts.clear();
  if (texts.capacity() > spareTexts().capacity()) texts.swap(spareTexts());
}

std::size_t ListingDocument::size() const {
  std::size_t bytes = 0;
  forEachPiece([&](const ListingText&, std::string_view piece) { bytes += piece.size(); });
  return bytes;
}

void ListingDocument::appendTo(std::string& out) const {
  // The bytes of forEachPiece, in as few appends as the texts allow.
  if (texts.empty()) return static_cast<void>(out.append("{}\n"));
  const std::size_t start = out.size();
  for (const ListingText& text : texts) out.append(*text);
  out[start] = '{';  // in place of the first member's comma
  out.push_back('}');
  out.push_back('\n');
}

CoinListing::CoinListing(const CoinMap& coins) {
  for (const Entry& entry : coins) {
    if (runs_.empty() || runs_.back().coins.size() >= kMaxRun / 2) {
      runs_.emplace_back().coins.reserve(kMaxRun / 2);
      touch(runs_.back());
    }
    runs_.back().coins.push_back(ListedCoin{entry.first, {entry.second.Abrv, entry.second.Value, entry.second.Amount,
                                                          entry.second.Timestamp}});
  }
  size_ = coins.size();
}

std::size_t CoinListing::runFor(std::string_view key) const {
  const auto found = std::partition_point(runs_.begin(), runs_.end(),
                                          [&](const Run& run) { return run.coins.back().key < key; });
  return found == runs_.end() ? runs_.size() - 1 : static_cast<std::size_t>(found - runs_.begin());
}

namespace {

template <typename Coins>
auto positionIn(Coins& coins, std::string_view key) {
  return std::partition_point(coins.begin(), coins.end(), [&](const auto& listed) { return listed.key < key; });
}

}  // namespace

void CoinListing::insert(const Entry& entry) {
  ListedCoin listed{entry.first, {entry.second.Abrv, entry.second.Value, entry.second.Amount, entry.second.Timestamp}};
  ++size_;
  if (runs_.empty()) {
    runs_.emplace_back().coins.push_back(std::move(listed));
    touch(runs_.back());
    return;
  }
  const std::size_t r = runFor(entry.first);
  Run& run = runs_[r];
  run.coins.insert(positionIn(run.coins, entry.first), std::move(listed));
  touch(run);
  if (run.coins.size() <= kMaxRun) return;
  const auto middle = run.coins.begin() + static_cast<std::ptrdiff_t>(run.coins.size() / 2);
  Run upper;
  upper.coins.assign(std::make_move_iterator(middle), std::make_move_iterator(run.coins.end()));
  run.coins.erase(middle, run.coins.end());
  touch(upper);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void CoinListing::erase(std::string_view key) {
  if (runs_.empty()) return;
  const std::size_t r = runFor(key);
  Run& run = runs_[r];
  const auto found = positionIn(run.coins, key);
  if (found == run.coins.end() || found->key != key) return;
  run.coins.erase(found);
  touch(run);
  --size_;
  if (run.coins.empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
}

void CoinListing::update(const Entry& entry) {
  if (runs_.empty()) return;
  Run& run = runs_[runFor(entry.first)];
  const auto found = positionIn(run.coins, entry.first);
  if (found == run.coins.end() || found->key != entry.first) return;
  CoinInfo& info = found->info;
  if (info.Value == entry.second.Value && info.Amount == entry.second.Amount) return;
  info.Value = entry.second.Value;
  info.Amount = entry.second.Amount;
  touch(run);
}

CoinListing::Copy& CoinListing::threadCopy() {
  thread_local Copy copy;
  if (copy.texts.capacity() == 0) copy.texts.swap(spareTexts());
  return copy;
}

void CoinListing::copyViews(Copy& copy) const {
  copy.segments.clear();
  copy.coins.clear();
  copy.texts.reserve(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    Copy::Segment& segment = copy.segments.emplace_back(Copy::Segment{r, run.version, 0});
    if (run.textIsCurrent()) {
      copy.texts.push_back(run.text);
    } else {
      copy.texts.emplace_back();
      copy.coins.insert(copy.coins.end(), run.coins.begin(), run.coins.end());
      segment.coinCount = run.coins.size();
    }
  }
}

namespace {

// Appends the listing member of each coin, each preceded by a comma.
template <typename Listed>
void appendMembers(std::string& out, const Listed* coins, std::size_t count) {
  // Members are written on the stack and appended, so the text is reserved
  // once and never zero-filled.
  char member[512];
  std::string large;
  for (std::size_t i = 0; i < count; ++i) {
    const Listed& listed = coins[i];
    const CoinInfo& info = listed.info;
    char* start = member;
    if (const std::size_t bound = 1 + maxListingMemberSize(listed.key.size(), info.Abrv.size()); bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    *end++ = ',';
    end = writeListingMember(end, listed.key, info.Abrv, info.Value, info.Amount, info.Timestamp);
    out.append(start, static_cast<std::size_t>(end - start));
  }
}

}  // namespace

bool CoinListing::writeTexts(Copy& copy) {
  if (copy.coins.empty()) return false;
  bool any = false;
  const ListedCoin* next = copy.coins.data();
  for (std::size_t i = 0; i < copy.segments.size(); ++i) {
    const std::size_t count = copy.segments[i].coinCount;
    if (count == 0) continue;
    auto text = std::make_shared<std::string>();
    text->reserve(count * kTypicalMemberSize);
    appendMembers(*text, next, count);
    next += count;
    copy.texts[i] = std::move(text);
    any = true;
  }
  return any;
}

void CoinListing::keepTexts(Copy& copy) {
  for (std::size_t i = 0; i < copy.segments.size(); ++i) {
    const Copy::Segment& segment = copy.segments[i];
    if (segment.coinCount == 0 || segment.runIndex >= runs_.size()) continue;
    Run& run = runs_[segment.runIndex];
    if (run.version != segment.version || run.textIsCurrent()) continue;
    if (ListingText old = std::exchange(run.text, copy.texts[i])) copy.replaced.push_back(std::move(old));
    run.textVersion = segment.version;
  }
}

ListingDocument CoinListing::finish(Copy& copy) {
  ListingDocument document(std::exchange(copy.texts, {}));
  // Freed here rather than under the next copy's lock.
  copy.coins.clear();
  copy.replaced.clear();
  if (copy.capacityBytes() > kKeptCopyBytes) copy = Copy();
  return document;
}

}  // namespace corvane
