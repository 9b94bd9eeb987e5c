// The poll's work on its own thread, cut into steps of bounded time so that
// the thread answers between them: a listing taken in (compared with the
// last, checked, applied to the market, recorded in the history, written as
// events) and the "market" event written for new streams.
#include "poll_work.h"

#include <algorithm>
#include <utility>

namespace corvane::board {
namespace {

// Bytes compared, and coins written, between two looks at the clock.
constexpr std::size_t kComparedPerLook = 1u << 20;
constexpr std::size_t kWrittenPerLook = 256;
// A coin in an event takes its bytes in the listing and its start ("StartValue" and "StartTime").
constexpr std::size_t kStartBytes = 48;
// The fewest bytes a coin takes in a listing: "K":{"Abrv":"","Value":0,"Amount":0,"Timestamp":0}
constexpr std::size_t kLeastCoinBytes = 50;

bool timeIsUp(PollClock::time_point until) { return PollClock::now() >= until; }

// Room for an event of coins, a quarter beyond its likely size: a text of a
// hundred megabytes copied as it grows would hold its thread for tens of
// milliseconds, and room never written takes no memory.
std::size_t eventRoom(std::size_t coins, std::size_t bytesPerCoin) { return 256 + coins * bytesPerCoin / 4 * 5; }

}  // namespace

std::int64_t boardNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ListingIntake::ListingIntake(PollMemory& memory, const PollOutlets& outlets, RelayAnswer answer, std::int64_t nowMs)
    : memory_(memory), outlets_(outlets), answer_(std::move(answer)), now_(nowMs) {}

bool ListingIntake::step(PollClock::time_point until) {
  for (;;) {
    bool movedOn = true;
    switch (phase_) {
      case Phase::kCompare: movedOn = compare(until); break;
      case Phase::kCheck: movedOn = check(until); break;
      case Phase::kApply: movedOn = apply(until); break;
      case Phase::kSweep: movedOn = sweep(until); break;
      case Phase::kRecord: movedOn = record(until); break;
      case Phase::kWrite: movedOn = write(until); break;
      case Phase::kDone: return true;
    }
    if (!movedOn) return false;
    done_ = 0;
  }
}

// The same bytes as last time are the same market: nothing to take in, and
// the copy that clients may still hold stays the listing.
bool ListingIntake::compare(PollClock::time_point until) {
  const std::optional<ListingAnswer>& last = memory_.listing;
  const std::string& bytes = answer_.body;
  if (last && last->status == answer_.status && last->body->size() == bytes.size()) {
    const std::string_view before = *last->body;
    while (done_ < bytes.size()) {
      const std::size_t piece = std::min(kComparedPerLook, bytes.size() - done_);
      if (before.substr(done_, piece) != std::string_view(bytes).substr(done_, piece)) break;
      done_ += piece;
      if (done_ < bytes.size() && timeIsUp(until)) return false;
    }
    if (done_ == bytes.size()) {
      phase_ = Phase::kDone;
      return true;
    }
  }
  handOn();
  return true;
}

void ListingIntake::handOn() {
  memory_.listing = ListingAnswer{answer_.status, memory_.bytes.share(std::move(answer_.body))};
  outlets_.listing(*memory_.listing);
  if (answer_.status != 200) {
    setReachable(false);
    phase_ = Phase::kDone;
    return;
  }
  reader_.emplace(*memory_.listing->body, nullptr);
  phase_ = Phase::kCheck;
}

// The whole body is checked before the market changes: a listing that is no
// JSON object leaves the market as it was.
bool ListingIntake::check(PollClock::time_point until) {
  const ListingReader::Outcome outcome = reader_->read(until);
  if (outcome == ListingReader::Outcome::kReading) return false;
  reader_.reset();
  if (outcome == ListingReader::Outcome::kNoListing) {
    setReachable(false);
    phase_ = Phase::kDone;
    return true;
  }
  setReachable(true);
  MarketState& state = memory_.state;
  state.begin(now_, memory_.listing->body->size() / kLeastCoinBytes);
  reader_.emplace(*memory_.listing->body,
                  [&state](std::string_view key, const ListedCoin& coin) { state.take(key, coin); });
  phase_ = Phase::kApply;
  return true;
}

bool ListingIntake::apply(PollClock::time_point until) {
  if (reader_->read(until) == ListingReader::Outcome::kReading) return false;
  reader_.reset();
  phase_ = Phase::kSweep;
  return true;
}

bool ListingIntake::sweep(PollClock::time_point until) {
  if (!memory_.state.sweep(until)) return false;
  changes_ = memory_.state.finish();
  const std::size_t coins = std::max<std::size_t>(memory_.state.coins().size(), 1);
  memory_.eventBytesPerCoin = memory_.listing->body->size() / coins + kStartBytes;
  phase_ = changes_.empty() ? Phase::kDone : Phase::kRecord;
  return true;
}

// The coins that left go first, so that their points are not counted
// against the history's budget when the others' are recorded.
bool ListingIntake::record(PollClock::time_point until) {
  const std::size_t removed = changes_.removed.size();
  const std::size_t all = removed + changes_.changed.size();
  while (done_ < all) {
    if (done_ < removed) {
      memory_.history.drop(changes_.removed[done_]);
    } else {
      const MarketEntry& entry = *changes_.changed[done_ - removed];
      memory_.history.record(entry.first, now_, entry.second.listed.Value, entry.second.listed.Amount);
    }
    ++done_;
    if (done_ < all && timeIsUp(until)) return false;
  }
  event_.emplace(CoinsEvent::changes(now_));
  event_->reserve(eventRoom(all, memory_.eventBytesPerCoin));
  phase_ = Phase::kWrite;
  return true;
}

bool ListingIntake::write(PollClock::time_point until) {
  const std::size_t changed = changes_.changed.size();
  const std::size_t all = changed + changes_.removed.size();
  while (done_ < all) {
    if (done_ < changed) {
      const MarketEntry& entry = *changes_.changed[done_];
      event_->add(entry.first, entry.second);
    } else {
      event_->addRemoved(changes_.removed[done_ - changed]);
    }
    ++done_;
    if (done_ < all && done_ % kWrittenPerLook == 0 && timeIsUp(until)) return false;
  }
  outlets_.publish(memory_.bytes.share(event_->finish()));
  event_.reset();
  phase_ = Phase::kDone;
  return true;
}

void ListingIntake::setReachable(bool reachable) {
  if (reachable == memory_.reachable) return;
  memory_.reachable = reachable;
  outlets_.publish(memory_.bytes.share(statusEvent(now_, reachable)));
}

bool MarketEventWriting::step(PollClock::time_point until) {
  const MarketCoins& coins = memory_.state.coins();
  if (!event_) {
    event_.emplace(CoinsEvent::market(boardNowMs(), memory_.reachable));
    event_->reserve(eventRoom(coins.size(), memory_.eventBytesPerCoin));
    next_ = coins.begin();
  }
  for (std::size_t written = 1; next_ != coins.end(); ++written, ++next_) {
    if (written % kWrittenPerLook == 0 && timeIsUp(until)) return false;
    event_->add(next_->first, next_->second);
  }
  outlets_.marketEvent(memory_.bytes.share(event_->finish()));
  return true;
}

}  // namespace corvane::board
