// The board's one poll of the market, as the serving thread sees it: the
// listing fetched once per interval whatever the number of pages, on a
// thread of its own; its changes published to the event streams, its bytes
// kept for the listing relay as one shared copy, the "market" event and the
// coins' histories handed over when asked.
#include "market_poller.h"

#include <utility>

#include <boost/asio/post.hpp>

namespace corvane::board {

namespace asio = boost::asio;

namespace {

// The serving thread's own handle on bytes: they count in held while any
// client of the serving thread holds the handle.
SharedBytes countedBytes(SharedBytes bytes, const std::shared_ptr<std::size_t>& held) {
  const std::size_t size = bytes->size();
  *held += size;
  const std::string* text = bytes.get();
  return SharedBytes(text, [bytes = std::move(bytes), held, size](const std::string*) mutable {
    *held -= size;
    bytes.reset();
  });
}

}  // namespace

MarketPoller::MarketPoller(asio::any_io_executor executor, const MarketClient& market, EventHub& events,
                           PollSettings settings)
    : events_(events), settings_(settings), results_(asio::make_strand(std::move(executor))),
      heldBytes_(std::make_shared<std::size_t>(0)), poll_(market, settings, outlets()) {}

MarketPoller::~MarketPoller() { poll_.stop(); }

// Called on the poll's thread: each only posts to the serving thread.
PollOutlets MarketPoller::outlets() {
  PollOutlets outlets;
  outlets.listing = [this](ListingAnswer answer) {
    asio::post(results_, [this, answer = std::move(answer)] { onListing(answer); });
  };
  outlets.publish = [this](SharedBytes event) {
    asio::post(results_, [this, event = std::move(event)] { onPublish(event); });
  };
  outlets.marketEvent = [this](SharedBytes event) {
    asio::post(results_, [this, event = std::move(event)] { onMarketEvent(event); });
  };
  outlets.history = [this](std::uint64_t id, std::string answer) {
    asio::post(results_, [this, id, answer = std::move(answer)]() mutable { onHistory(id, std::move(answer)); });
  };
  return outlets;
}

void MarketPoller::start() { poll_.start(); }

void MarketPoller::onListing(ListingAnswer answer) {
  listing_ = ListingAnswer{answer.status, countedBytes(std::move(answer.body), heldBytes_)};
  std::vector<ListingHandler> waiting = std::move(listingWaiting_);
  listingWaiting_.clear();
  for (ListingHandler& done : waiting) done(*listing_);
}

void MarketPoller::listing(ListingHandler done) {
  if (!listing_) return listingWaiting_.push_back(std::move(done));
  done(*listing_);
}

bool MarketPoller::listingBudgetLeft() const {
  const std::size_t current = listing_ ? listing_->body->size() : 0;
  return *heldBytes_ - current <= settings_.heldListingBytes;
}

void MarketPoller::onPublish(const SharedBytes& event) {
  marketEvent_.reset();
  events_.publish(event);
}

// Pages that open together share one event; its time is at most an interval old.
void MarketPoller::marketEvent(EventHandler done) {
  if (marketEvent_ && std::chrono::steady_clock::now() - marketEventMade_ < settings_.interval) {
    return done(marketEvent_);
  }
  marketEventWaiting_.push_back(std::move(done));
  if (marketEventWaiting_.size() == 1) poll_.askMarketEvent();
}

// Made after every event published before it, and before every one after it.
void MarketPoller::onMarketEvent(SharedBytes event) {
  marketEvent_ = std::move(event);
  marketEventMade_ = std::chrono::steady_clock::now();
  std::vector<EventHandler> waiting = std::move(marketEventWaiting_);
  marketEventWaiting_.clear();
  for (EventHandler& done : waiting) done(marketEvent_);
}

void MarketPoller::history(std::string key, HistoryHandler done) {
  const std::uint64_t id = nextHistory_++;
  historyWaiting_.emplace(id, std::move(done));
  poll_.askHistory(id, std::move(key));
}

void MarketPoller::onHistory(std::uint64_t id, std::string answer) {
  const auto found = historyWaiting_.find(id);
  if (found == historyWaiting_.end()) return;
  HistoryHandler done = std::move(found->second);
  historyWaiting_.erase(found);
  done(std::move(answer));
}

}  // namespace corvane::board
