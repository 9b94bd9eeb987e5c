// Checks of the trade arithmetic: what a buy or a sale must have done to the
// market that readers saw before it.
#pragma once

#include <string>
#include <string_view>

#include "http/request_response.h"
#include "fuzz_market.h"
#include "json_check.h"

namespace corvane_fuzz {

// What readers see of a market: the listing and the seed user's wallet,
// as the answers' text and as read back.
struct MarketView {
  std::string text;
  JsonValue listing;
  JsonValue wallet;
};

// Reads the market's view through its listing and wallet handlers.
MarketView readMarketView(const Market& market);

// For a /buy or /sell answer to rawQuery: a success moved the coin's stock
// and price by the shares traded (wrapping in 64 bits) and, for the seed
// user, money and holdings; a purchase succeeds or fails for money exactly
// as the seed user's money covers the shares at the price before. Aborts on
// a broken rule; other paths pass unchecked.
void checkTrade(std::string_view path, std::string_view rawQuery, const corvane::Response& response,
                const MarketView& before, const MarketView& after);

}  // namespace corvane_fuzz
