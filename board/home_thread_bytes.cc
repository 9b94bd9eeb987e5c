// Bytes shared with other threads but freed on the thread that made them:
// freeing the texts of a large market (some hundred megabytes) takes some
// ten milliseconds, which the serving thread must not spend.
#include "home_thread_bytes.h"

#include <utility>

#include <boost/asio/post.hpp>

namespace corvane::board {

HomeThreadBytes::HomeThreadBytes(boost::asio::any_io_executor executor) : home_(std::make_shared<Home>()) {
  const MutexLock hold(home_->mutex);
  home_->executor = std::move(executor);
}

SharedBytes HomeThreadBytes::share(std::string text) const {
  return SharedBytes(new const std::string(std::move(text)), [home = home_](const std::string* text) {
    std::unique_ptr<const std::string> owned(text);
    const MutexLock hold(home->mutex);
    if (home->open) boost::asio::post(home->executor, [owned = std::move(owned)] {});
  });
}

void HomeThreadBytes::close() {
  const MutexLock hold(home_->mutex);
  home_->open = false;
}

}  // namespace corvane::board
