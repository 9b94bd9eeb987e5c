// What the shared books (the head and held budgets, the list of connections
// waiting on their clients) may ask of a board connection, from any thread:
// each action runs later, on the connection's own executor.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace corvane::board {

struct ConnectionActions {
  boost::asio::any_io_executor executor;
  std::function<void()> refuseHead;  // the head budget refuses its unfinished head
  std::function<void()> giveWay;     // it must close: held memory is over budget, or a new client needs its descriptor
};

// The books' actions on a holder that is a ConnectionActions.
void refuseBoardHead(const std::shared_ptr<void>& actions);
void giveWayToOthers(const std::shared_ptr<void>& actions);

}  // namespace corvane::board
