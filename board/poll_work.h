// The poll's work on its own thread, cut into steps of bounded time so that
// the thread answers between them: a listing taken in (compared with the
// last, checked, applied to the market, recorded in the history, written as
// events) and the "market" event written for new streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "board_events.h"
#include "coin_history.h"
#include "home_thread_bytes.h"
#include "listing_reader.h"
#include "market_client.h"
#include "market_state.h"
#include "shared_bytes.h"

namespace corvane::board {

using PollClock = std::chrono::steady_clock;

// The latest poll's outcome as the listing relay answers it.
struct ListingAnswer {
  unsigned status = 0;  // 200, or the relay's 502 or 504
  SharedBytes body;     // the market's bytes, or the board's JSON error
};

// Where the poll's results go; each is called on the poll's thread and
// must only hand its value on to the serving thread.
struct PollOutlets {
  std::function<void(ListingAnswer)> listing;      // an answer other than the last
  std::function<void(SharedBytes)> publish;        // an event for every stream
  std::function<void(SharedBytes)> marketEvent;    // the "market" event asked for
  std::function<void(std::uint64_t, std::string)> history;  // the history answer asked for under an id
};

// What the poll keeps from one poll to the next, on the poll's thread.
struct PollMemory {
  // Frees the texts it makes on executor's thread, the poll's.
  PollMemory(HistoryBudget budget, boost::asio::any_io_executor executor)
      : history(budget), bytes(std::move(executor)) {}

  MarketState state;
  CoinHistory history;
  bool reachable = false;
  std::optional<ListingAnswer> listing;  // the last answer, as handed on
  std::size_t eventBytesPerCoin = 0;     // what a coin takes in an event, by the last listing taken in
  HomeThreadBytes bytes;                 // shares every text the poll makes
};

// One answer of the market taken in, a step at a time. The same bytes as
// last time change nothing; another answer is handed on as the listing,
// then, when it is a listing, taken into the market and the history, and
// its changes published as one event; a "status" event goes before them
// when the market became reachable or unreachable.
class ListingIntake {
 public:
  // memory and outlets must outlive the intake; nowMs is the poll's time.
  ListingIntake(PollMemory& memory, const PollOutlets& outlets, RelayAnswer answer, std::int64_t nowMs);

  // Works until the time `until` has passed; true once the answer is taken in.
  bool step(PollClock::time_point until);

 private:
  enum class Phase { kCompare, kCheck, kApply, kSweep, kRecord, kWrite, kDone };

  // Each works on its phase until `until`; true once it moved on to the next.
  bool compare(PollClock::time_point until);
  bool check(PollClock::time_point until);
  bool apply(PollClock::time_point until);
  bool sweep(PollClock::time_point until);
  bool record(PollClock::time_point until);
  bool write(PollClock::time_point until);
  void handOn();
  void setReachable(bool reachable);

  PollMemory& memory_;
  const PollOutlets& outlets_;
  RelayAnswer answer_;
  const std::int64_t now_;
  Phase phase_ = Phase::kCompare;
  std::size_t done_ = 0;  // bytes compared, or coins recorded or written, in the current phase
  std::optional<ListingReader> reader_;
  ListingChanges changes_;
  std::optional<CoinsEvent> event_;
};

// The "market" event of the market as it is when the writing starts, a
// step at a time, handed to outlets.marketEvent once written.
class MarketEventWriting {
 public:
  // memory and outlets must outlive the writing, and memory's market must
  // not change until it is done.
  MarketEventWriting(const PollMemory& memory, const PollOutlets& outlets) : memory_(memory), outlets_(outlets) {}

  // Writes until the time `until` has passed; true once done.
  bool step(PollClock::time_point until);

 private:
  const PollMemory& memory_;
  const PollOutlets& outlets_;
  std::optional<CoinsEvent> event_;
  MarketCoins::const_iterator next_;
};

// The board's Unix time in milliseconds.
std::int64_t boardNowMs();

}  // namespace corvane::board
