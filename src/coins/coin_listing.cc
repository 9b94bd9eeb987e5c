// The coin listing: its coins in runs, the copy a listing takes of them, and
// the texts written from the copy.
#include "coins/coin_listing.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace corvane {
namespace {

// A run is split in two once it grows past this, so that a creation or a
// removal moves at most this many pointers and a trade makes this many members
// to be written again; the coins of a new market are put in runs half as long.
constexpr std::size_t kMaxRun = 512;

constexpr std::size_t kTypicalMemberSize = 80;

// Past this many coins copied by the last listing, the next go one at a time.
constexpr std::size_t kOneAtATimeCoins = 16384;

}  // namespace

// What one listing copied under the lock: for each run, its current text, or
// the CoinInfo of its coins, to be written after the lock. A local of its
// listing, so that a listing that fails leaves nothing of it behind.
class CoinListing::Copy {
 public:
  // One coin as the lock showed it: its key in the market and its public view.
  struct CopiedCoin {
    std::string key;
    CoinInfo info;
  };

  // A run whose text was not current, and its coins copied.
  struct Segment {
    std::size_t runIndex = 0;
    std::uint64_t version = 0;  // the run's version at the copy
    std::size_t coinCount = 0;
  };

  std::vector<ListingText> texts;     // one per run: shared, or written from the copied coins
  std::vector<Segment> segments;      // in the order of the runs
  std::vector<CopiedCoin> coins;      // the copied coins of every segment, in order
  std::vector<ListingText> replaced;  // texts the runs let go of, freed after the lock
};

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

CoinListing::CoinListing(const CoinMap& coins, Mutex& lock, ListingSteps* steps) : lock_(lock), steps_(steps), lastCopied_(coins.size()) {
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

void CoinListing::added(const Entry& entry) {
  // Whatever can fail (an allocation) comes before the first change, so that
  // a coin that cannot be added leaves the listing as it was.
  if (runs_.empty()) {
    Run first;
    first.coins.push_back(&entry);
    runs_.push_back(std::move(first));
    touch(runs_.back());
  } else if (const std::size_t r = runFor(entry.first); runs_[r].coins.size() < kMaxRun) {
    Run& run = runs_[r];
    run.coins.insert(positionIn(run.coins, entry.first), &entry);
    touch(run);
  } else {
    splitAdding(r, entry);
  }
  ++size_;
}

void CoinListing::splitAdding(std::size_t r, const Entry& entry) {
  runs_.reserve(runs_.size() + 1);
  std::vector<const Entry*>& coins = runs_[r].coins;
  const auto at = positionIn(coins, entry.first);
  std::vector<const Entry*> merged;
  merged.reserve(coins.size() + 1);
  merged.insert(merged.end(), coins.begin(), at);
  merged.push_back(&entry);
  merged.insert(merged.end(), at, coins.end());
  const auto middle = merged.begin() + static_cast<std::ptrdiff_t>(merged.size() / 2);
  Run upper;
  upper.coins.assign(middle, merged.end());
  // From here on nothing allocates: the lower half fits the run's buffer, and
  // runs_ has room for the upper one.
  coins.assign(merged.begin(), middle);
  touch(runs_[r]);
  touch(upper);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void CoinListing::removed(std::string_view key) {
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

void CoinListing::traded(const Entry& entry) {
  // The run that would hold the key: an unlisted key costs that run's text at most.
  if (!runs_.empty()) touch(runs_[runFor(entry.first)]);
}

ListingDocument CoinListing::list() {
  // After a listing that copied many coins (at start, or after many
  // changes), listings go one at a time, so that those that come together
  // share the texts of the first rather than each writing all of them.
  std::optional<MutexLock> turn;
  if (lastCopied_.load(std::memory_order_relaxed) > kOneAtATimeCoins) turn.emplace(inTurn_);
  Copy copy;
  {
    const MutexLock held(lock_);
    copyViews(copy);
  }
  lastCopied_.store(copy.coins.size(), std::memory_order_relaxed);
  reach(ListingSteps::Step::kCopied);
  const bool written = writeTexts(copy);
  reach(ListingSteps::Step::kWritten);
  if (written) {
    const MutexLock held(lock_);
    keepTexts(copy);
  }
  reach(ListingSteps::Step::kKept);
  // The texts replaced go with the copy, after the lock.
  return ListingDocument{std::move(copy.texts)};
}

void CoinListing::reach(ListingSteps::Step step) const {
  if (steps_ != nullptr) steps_->reached(step);
}

void CoinListing::copyViews(Copy& copy) const {
  std::size_t changedRuns = 0;
  std::size_t changedCoins = 0;
  for (const Run& run : runs_) {
    if (run.textIsCurrent()) continue;
    ++changedRuns;
    changedCoins += run.coins.size();
  }
  copy.texts.reserve(runs_.size());
  copy.segments.reserve(changedRuns);
  copy.coins.reserve(changedCoins);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    if (run.textIsCurrent()) {
      copy.texts.push_back(run.text);
      continue;
    }
    copy.texts.emplace_back();
    copy.segments.push_back(Copy::Segment{r, run.version, run.coins.size()});
    for (const Entry* entry : run.coins) {
      const Coin& coin = entry->second;
      copy.coins.push_back({entry->first, CoinInfo{coin.Abrv, coin.Value, coin.Amount, coin.Timestamp}});
    }
  }
}

namespace {

// Appends the listing member of each coin, each preceded by a comma.
template <typename Copied>
void appendMembers(std::string& out, const Copied* coins, std::size_t count) {
  // Members are written on the stack and appended, so the text is reserved
  // once and never zero-filled.
  char member[512];
  std::string large;
  for (const Copied* coin = coins; coin != coins + count; ++coin) {
    const CoinInfo& info = coin->info;
    char* start = member;
    if (const std::size_t bound = 1 + maxListingMemberSize(coin->key.size(), info.Abrv.size());
        bound > sizeof member) {
      large.resize(bound);
      start = large.data();
    }
    char* end = start;
    *end++ = ',';
    end = writeListingMember(end, coin->key, info.Abrv, info.Value, info.Amount, info.Timestamp);
    out.append(start, static_cast<std::size_t>(end - start));
  }
}

}  // namespace

bool CoinListing::writeTexts(Copy& copy) {
  const Copy::CopiedCoin* next = copy.coins.data();
  for (const Copy::Segment& segment : copy.segments) {
    auto text = std::make_shared<std::string>();
    text->reserve(segment.coinCount * kTypicalMemberSize);
    appendMembers(*text, next, segment.coinCount);
    next += segment.coinCount;
    copy.texts[segment.runIndex] = std::move(text);
  }
  return !copy.segments.empty();
}

void CoinListing::keepTexts(Copy& copy) {
  // The one step that can fail comes first; giving and taking texts cannot.
  copy.replaced.reserve(copy.segments.size());
  for (const Copy::Segment& segment : copy.segments) {
    if (segment.runIndex >= runs_.size()) continue;
    Run& run = runs_[segment.runIndex];
    if (run.version != segment.version || run.textIsCurrent()) continue;
    const ListingText& text = copy.texts[segment.runIndex];
    if (ListingText old = std::exchange(run.text, text)) copy.replaced.push_back(std::move(old));
    run.textVersion = segment.version;
  }
}

}  // namespace corvane
