// The relay to the market: one bounded HTTP/1.1 request per call, answered
// as the market's bytes or as a JSON error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "market_url.h"

namespace corvane::board {

struct RelayLimits {
  std::chrono::milliseconds timeout{3000};   // from the start of a call to the last byte of the answer
  std::size_t maxAnswerBytes = 64u << 20;    // body of the market's answer
};

struct RelayAnswer {
  unsigned status = 0;      // 200 when the market answered 200, else 502 or 504
  std::string contentType;  // the market's, or application/json for the board's own errors
  std::string body;         // the market's body byte for byte, or {"error": ...}
};

// Sends requests to one market. Calls run on the given executor; completion
// handlers are called there, exactly once per call.
class MarketClient {
 public:
  using Completion = std::function<void(RelayAnswer)>;

  MarketClient(boost::asio::any_io_executor executor, MarketAddress market, RelayLimits limits = {});

  // Sends GET target on a new connection and hands the outcome to done: the
  // market's status-200 answer, 502 when the market cannot be reached, closes
  // early, answers no valid HTTP, another status or a body larger than the
  // bound (maxAnswerBytes when given, else the limits'), and 504 when the
  // whole exchange takes longer than the time-out.
  void fetch(std::string target, Completion done, std::optional<std::size_t> maxAnswerBytes = std::nullopt);

  const MarketAddress& market() const { return market_; }
  const RelayLimits& limits() const { return limits_; }

 private:
  boost::asio::any_io_executor executor_;
  MarketAddress market_;
  RelayLimits limits_;
};

}  // namespace corvane::board
