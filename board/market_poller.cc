// The board's one poll of the market: the listing fetched once per interval
// whatever the number of pages, kept as the current market and its history,
// its changes published to the event streams, and its bytes kept for the
// listing relay as one shared copy.
#include "market_poller.h"

#include <utility>

#include "board_events.h"

namespace corvane::board {

namespace asio = boost::asio;

std::int64_t boardNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// A shared copy whose bytes count in held while it lives.
SharedBytes countedText(std::string text, const std::shared_ptr<std::size_t>& held) {
  *held += text.size();
  const std::size_t size = text.size();
  return SharedBytes(new const std::string(std::move(text)), [held, size](const std::string* text) {
    *held -= size;
    delete text;
  });
}

}  // namespace

MarketPoller::MarketPoller(asio::any_io_executor executor, MarketClient& market, EventHub& events,
                           PollSettings settings)
    : market_(market), events_(events), settings_(settings), timer_(std::move(executor)),
      history_(settings.history), heldBytes_(std::make_shared<std::size_t>(0)) {}

void MarketPoller::start() { poll(); }

void MarketPoller::poll() {
  pollStart_ = std::chrono::steady_clock::now();
  market_.fetch("/list_coins", [this](RelayAnswer answer) { onListing(std::move(answer)); });
}

void MarketPoller::onListing(RelayAnswer answer) {
  const std::int64_t now = boardNowMs();
  std::optional<Listing> listing;
  if (answer.status == 200) listing = parseListing(answer.body);
  keepListing(answer.status, std::move(answer.body));
  if (listing) {
    setReachable(true, now);
    takeMarket(std::move(*listing), now);
  } else {
    setReachable(false, now);
  }
  timer_.expires_at(pollStart_ + settings_.interval);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) poll();
  });
}

// The same bytes as last time keep the copy that clients may still hold.
void MarketPoller::keepListing(unsigned status, std::string body) {
  if (!listing_ || listing_->status != status || *listing_->body != body) {
    listing_ = ListingAnswer{status, countedText(std::move(body), heldBytes_)};
  }
  std::vector<ListingHandler> waiting = std::move(waiting_);
  waiting_.clear();
  for (ListingHandler& done : waiting) done(*listing_);
}

void MarketPoller::takeMarket(Listing listing, std::int64_t now) {
  const ListingChanges changes = state_.apply(std::move(listing), now);
  if (changes.empty()) return;
  for (const std::string& key : changes.removed) history_.drop(key);
  for (const std::string& key : changes.changed) {
    const BoardCoin& coin = state_.coins().find(key)->second;
    history_.record(key, now, coin.listed.Value, coin.listed.Amount);
  }
  publish(changesEvent(now, state_, changes));
}

void MarketPoller::setReachable(bool reachable, std::int64_t now) {
  if (reachable == reachable_) return;
  reachable_ = reachable;
  publish(statusEvent(now, reachable));
}

void MarketPoller::publish(std::string event) {
  marketEvent_.reset();
  events_.publish(std::make_shared<const std::string>(std::move(event)));
}

void MarketPoller::listing(ListingHandler done) {
  if (!listing_) return waiting_.push_back(std::move(done));
  done(*listing_);
}

bool MarketPoller::listingBudgetLeft() const {
  const std::size_t current = listing_ ? listing_->body->size() : 0;
  return *heldBytes_ - current <= settings_.heldListingBytes;
}

// Pages that open together share one event; its time is at most an interval old.
SharedBytes MarketPoller::marketEvent() {
  const auto now = std::chrono::steady_clock::now();
  if (!marketEvent_ || now - marketEventMade_ >= settings_.interval) {
    marketEvent_ = std::make_shared<const std::string>(corvane::board::marketEvent(boardNowMs(), reachable_, state_));
    marketEventMade_ = now;
  }
  return marketEvent_;
}

}  // namespace corvane::board
