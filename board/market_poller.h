// The board's one poll of the market: the listing fetched once per interval
// whatever the number of pages, kept as the current market and its history,
// its changes published to the event streams, and its bytes kept for the
// listing relay as one shared copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "coin_history.h"
#include "event_stream.h"
#include "market_client.h"
#include "market_state.h"

namespace corvane::board {

struct PollSettings {
  std::chrono::milliseconds interval{1000};
  HistoryBudget history;
  // Bytes of earlier listings still held for slow relay clients; above it
  // the relay turns new clients away until they are sent.
  std::size_t heldListingBytes = 64u << 20;
};

// The latest poll's outcome as the listing relay answers it.
struct ListingAnswer {
  unsigned status = 0;  // 200, or the relay's 502 or 504
  SharedBytes body;      // the market's bytes, or the board's JSON error
};

// Not thread-safe: use it from the executor's one thread.
class MarketPoller {
 public:
  using ListingHandler = std::function<void(ListingAnswer)>;

  // Publishes to events; market and events must outlive the poller.
  MarketPoller(boost::asio::any_io_executor executor, MarketClient& market, EventHub& events,
               PollSettings settings = {});

  // Starts the first poll now, and the next ones each interval after.
  void start();

  // Hands done the latest poll's answer: at once, or when the first poll ends.
  void listing(ListingHandler done);

  // False when earlier listings held for slow clients are over their budget.
  bool listingBudgetLeft() const;

  // The "market" event of the market as last seen, made anew after a change
  // or once an interval old.
  SharedBytes marketEvent();

  const CoinHistory& history() const { return history_; }

 private:
  void poll();
  void onListing(RelayAnswer answer);
  void keepListing(unsigned status, std::string body);
  void takeMarket(Listing listing, std::int64_t now);
  void setReachable(bool reachable, std::int64_t now);
  void publish(std::string event);

  MarketClient& market_;
  EventHub& events_;
  PollSettings settings_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point pollStart_;
  MarketState state_;
  CoinHistory history_;
  bool reachable_ = false;
  std::optional<ListingAnswer> listing_;
  std::vector<ListingHandler> waiting_;
  std::shared_ptr<std::size_t> heldBytes_;  // of every listing copy alive, the current one included
  SharedBytes marketEvent_;                  // null after a change
  std::chrono::steady_clock::time_point marketEventMade_;
};

// The board's Unix time in milliseconds.
std::int64_t boardNowMs();

}  // namespace corvane::board
