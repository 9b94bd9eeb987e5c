// The books' actions on a board connection, posted to its own executor: the
// books may ask from within the connection's own handlers.
#include "connection_actions.h"

#include <boost/asio/post.hpp>

namespace corvane::board {
namespace {

void post(const std::shared_ptr<void>& holder, std::function<void()> ConnectionActions::*action) {
  auto actions = std::static_pointer_cast<ConnectionActions>(holder);
  boost::asio::post(actions->executor, [actions, action] {
    if (const auto& run = (*actions).*action) run();
  });
}

}  // namespace

void refuseBoardHead(const std::shared_ptr<void>& actions) { post(actions, &ConnectionActions::refuseHead); }

void giveWayToOthers(const std::shared_ptr<void>& actions) { post(actions, &ConnectionActions::giveWay); }

}  // namespace corvane::board
