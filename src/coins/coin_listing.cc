// The coin listing: its coins in runs, the copy a listing takes of them, and
// the texts written from the copy.
#include "coins/coin_listing.h"

#include <algorithm>
#include <utility>

namespace corvane {
namespace {

// A run is split in two once it grows past this, so that a creation or a
// removal moves at most this many pointers and a trade makes this many members
// to be written again; the coins of a new market are put in runs half as long.
constexpr std::size_t kMaxRun = 512;

// A thread's copy that grew past this (some 10,000 coins) is freed after its
// listing rather than kept for the thread's next one.
constexpr std::size_t kKeptCopyBytes = 1 << 20;

constexpr std::size_t kTypicalMemberSize = 80;

}  // namespace

// What one listing copied under the lock: for each run, its current text, or
// the CoinInfo of its coins, to be written after the lock.
class CoinListing::Copy {
 public:
  // One coin's key and Abrv, which lie one after the other in bytes, and its numbers.
  struct CopiedCoin {
    std::size_t keySize = 0;
    std::size_t abrvSize = 0;
    std::int64_t Value = 0;
    std::int64_t Amount = 0;
    std::int64_t Timestamp = 0;
  };

  struct Segment {
    std::size_t runIndex = 0;
    std::uint64_t version = 0;  // the run's version at the copy
    std::size_t coinCount = 0;  // coins copied for the run, when its text was not current
  };

  std::vector<Segment> segments;
  std::vector<ListingText> texts;  // one per segment: shared, or written from the copied coins
  std::vector<CopiedCoin> coins;   // the copied coins of every segment without a text, in order
  std::string bytes;               // the keys and Abrvs of the copied coins, in order
  std::vector<ListingText> replaced;  // texts the runs let go of, freed after the lock

  std::size_t capacityBytes() const {
    return segments.capacity() * sizeof(Segment) + coins.capacity() * sizeof(CopiedCoin) + bytes.capacity() +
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

CoinListing::CoinListing(const CoinMap& coins) : lastCopied_(coins.size()) {
  for (const Entry& entry : coins) {
    if (runs_.empty() || runs_.back().coins.size() >= kMaxRun / 2) {
      runs_.emplace_back().coins.reserve(kMaxRun / 2);
      touch(runs_.back());
    }
    runs_.back().coins.push_back(&entry);
  }
  size_ = coins.size();
}

std::size_t CoinListing::runFor(std::string_view key) const {
  const auto found = std::partition_point(runs_.begin(), runs_.end(),
                                          [&](const Run& run) { return run.coins.back()->first < key; });
  return found == runs_.end() ? runs_.size() - 1 : static_cast<std::size_t>(found - runs_.begin());
}

namespace {

template <typename Coins>
auto positionIn(Coins& coins, std::string_view key) {
  return std::partition_point(coins.begin(), coins.end(), [&](const auto* listed) { return listed->first < key; });
}

}  // namespace

void CoinListing::insert(const Entry& entry) {
  ++size_;
  if (runs_.empty()) {
    runs_.emplace_back().coins.push_back(&entry);
    touch(runs_.back());
    return;
  }
  const std::size_t r = runFor(entry.first);
  Run& run = runs_[r];
  run.coins.insert(positionIn(run.coins, entry.first), &entry);
  touch(run);
  if (run.coins.size() <= kMaxRun) return;
  const auto middle = run.coins.begin() + static_cast<std::ptrdiff_t>(run.coins.size() / 2);
  Run upper;
  upper.coins.assign(middle, run.coins.end());
  run.coins.erase(middle, run.coins.end());
  touch(upper);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void CoinListing::erase(std::string_view key) {
  if (runs_.empty()) return;
  const std::size_t r = runFor(key);
  Run& run = runs_[r];
  const auto found = positionIn(run.coins, key);
  if (found == run.coins.end() || (*found)->first != key) return;
  run.coins.erase(found);
  touch(run);
  --size_;
  if (run.coins.empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
}

void CoinListing::markTraded(std::string_view key) {
  // The run that would hold the key: an unlisted key costs that run's text at most.
  if (!runs_.empty()) touch(runs_[runFor(key)]);
}

CoinListing::Copy& CoinListing::threadCopy() {
  thread_local Copy copy;
  if (copy.texts.capacity() == 0) copy.texts.swap(spareTexts());
  return copy;
}

void CoinListing::copyViews(Copy& copy) const {
  copy.segments.clear();
  copy.coins.clear();
  copy.bytes.clear();
  copy.texts.reserve(runs_.size());
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    Copy::Segment& segment = copy.segments.emplace_back(Copy::Segment{r, run.version, 0});
    if (run.textIsCurrent()) {
      copy.texts.push_back(run.text);
    } else {
      copy.texts.emplace_back();
      for (const Entry* entry : run.coins) {
        const Coin& coin = entry->second;
        copy.bytes.append(entry->first).append(coin.Abrv);
        copy.coins.push_back({entry->first.size(), coin.Abrv.size(), coin.Value, coin.Amount, coin.Timestamp});
      }
      segment.coinCount = run.coins.size();
    }
  }
}

namespace {

// Appends the listing member of each coin, each preceded by a comma; bytes
// holds their keys and Abrvs in order, and is advanced past them.
template <typename Copied>
void appendMembers(std::string& out, const Copied* coins, std::size_t count, std::string_view& bytes) {
  // Members are written on the stack and appended, so the text is reserved
  // once and never zero-filled.
  char member[512];
  std::string large;
  for (std::size_t i = 0; i < count; ++i) {
    const Copied& coin = coins[i];
    const std::string_view key = bytes.substr(0, coin.keySize);
    const std::string_view abrv = bytes.substr(coin.keySize, coin.abrvSize);
    bytes.remove_prefix(coin.keySize + coin.abrvSize);
    char* start = member;
    if (const std::size_t bound = 1 + maxListingMemberSize(key.size(), abrv.size()); bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    *end++ = ',';
    end = writeListingMember(end, key, abrv, coin.Value, coin.Amount, coin.Timestamp);
    out.append(start, static_cast<std::size_t>(end - start));
  }
}

}  // namespace

std::size_t CoinListing::copiedCoins(const Copy& copy) { return copy.coins.size(); }

bool CoinListing::writeTexts(Copy& copy) {
  if (copy.coins.empty()) return false;
  bool any = false;
  const Copy::CopiedCoin* next = copy.coins.data();
  std::string_view bytes = copy.bytes;
  for (std::size_t i = 0; i < copy.segments.size(); ++i) {
    const std::size_t count = copy.segments[i].coinCount;
    if (count == 0) continue;
    auto text = std::make_shared<std::string>();
    text->reserve(count * kTypicalMemberSize);
    appendMembers(*text, next, count, bytes);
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
  copy.bytes.clear();
  copy.replaced.clear();
  if (copy.capacityBytes() > kKeptCopyBytes) copy = Copy();
  return document;
}

}  // namespace corvane
