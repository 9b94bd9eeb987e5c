// The board's one poll of the market, as the serving thread sees it: the
// listing fetched once per interval whatever the number of pages, on a
// thread of its own; its changes published to the event streams, its bytes
// kept for the listing relay as one shared copy, the "market" event and the
// coins' histories handed over when asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "event_stream.h"
#include "market_client.h"
#include "poll_thread.h"

namespace corvane::board {

// Use it from the serving executor's one thread; the poll's own thread hands
// its results over through that executor, in the order it made them.
class MarketPoller {
 public:
  using ListingHandler = std::function<void(ListingAnswer)>;
  using EventHandler = std::function<void(SharedBytes)>;
  using HistoryHandler = std::function<void(std::string)>;

  // Polls the market that market asks, with a client of its own; publishes
  // to events, which must outlive the poller.
  MarketPoller(boost::asio::any_io_executor executor, const MarketClient& market, EventHub& events,
               PollSettings settings = {});
  // Stops the poll's thread and joins it.
  ~MarketPoller();

  // Starts the poll's thread: the first poll now, the next ones each interval after.
  void start();

  // Hands done the latest poll's answer: at once, or when the first poll ends.
  void listing(ListingHandler done);

  // False when earlier listings held for slow clients are over their budget.
  bool listingBudgetLeft() const;

  // Hands done the "market" event of the market as last seen: at once when
  // the one made last is at most an interval old and nothing was published
  // since, else once the poll's thread has made it anew. Every event
  // published after it follows it on a stream opened with it.
  void marketEvent(EventHandler done);

  // Hands done key's history answer ({"abrv", "points"} and a newline).
  void history(std::string key, HistoryHandler done);

 private:
  PollOutlets outlets();
  void onListing(ListingAnswer answer);
  void onPublish(const SharedBytes& event);
  void onMarketEvent(SharedBytes event);
  void onHistory(std::uint64_t id, std::string answer);

  EventHub& events_;
  const PollSettings settings_;
  boost::asio::strand<boost::asio::any_io_executor> results_;  // the poll thread's results, in order
  std::optional<ListingAnswer> listing_;
  std::vector<ListingHandler> listingWaiting_;
  std::shared_ptr<std::size_t> heldBytes_;  // of every listing copy alive, the current one included
  SharedBytes marketEvent_;                  // null after an event was published
  std::chrono::steady_clock::time_point marketEventMade_;
  std::vector<EventHandler> marketEventWaiting_;  // asked for while not empty
  std::unordered_map<std::uint64_t, HistoryHandler> historyWaiting_;
  std::uint64_t nextHistory_ = 0;
  PollThread poll_;  // last: it stops first
};

}  // namespace corvane::board
