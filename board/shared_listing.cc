// The market's listing for the board's pages: one request to the market at a
// time, whose answer goes to every page that asked while it was on its way.
#include "shared_listing.h"

#include <utility>

namespace corvane::board {

void SharedListing::fetch(MarketClient::Completion done) {
  waiting_.push_back(std::move(done));
  if (waiting_.size() > 1) return;
  market_.fetch("/list_coins", [this](RelayAnswer answer) {
    // A page that asks from inside a handler starts the next request.
    std::vector<MarketClient::Completion> answered = std::move(waiting_);
    waiting_.clear();
    for (MarketClient::Completion& page : answered) page(answer);
  });
}

}  // namespace corvane::board
