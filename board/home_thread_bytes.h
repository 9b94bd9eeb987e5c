// Bytes shared with other threads but freed on the thread that made them:
// freeing the texts of a large market (some hundred megabytes) takes some
// ten milliseconds, which the serving thread must not spend.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "shared_bytes.h"
#include "system/mutex.h"

namespace corvane::board {

class HomeThreadBytes {
 public:
  // Frees on executor's thread until close().
  explicit HomeThreadBytes(boost::asio::any_io_executor executor);

  // Shares text. When its last holder lets go, the text is freed on the
  // executor's thread, or at once after close(). Any thread.
  SharedBytes share(std::string text) const;

  // From now on, texts are freed by whichever thread lets go of them last:
  // call it before the executor stops for good. Any thread.
  void close();

 private:
  struct Home {
    Mutex mutex;
    bool open GUARDED_BY(mutex) = true;
    boost::asio::any_io_executor executor GUARDED_BY(mutex);
  };

  std::shared_ptr<Home> home_;
};

}  // namespace corvane::board
