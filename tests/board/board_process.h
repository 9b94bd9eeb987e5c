// The board binary run as a child process before a scripted market served
// by a thread of the test, for tests that measure the board from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "fake_market.h"
#include "support/server_process.h"

namespace corvane::board::testing {

// The board binary: CORVANE_BOARD_BINARY from the environment, else the one
// built beside the tests.
std::string boardBinary();

// A FakeMarket on a thread of its own, until destroyed.
class MarketThread {
 public:
  explicit MarketThread(std::string answer);
  ~MarketThread();
  FakeMarket& market() { return *market_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::optional<FakeMarket> market_;
  std::thread thread_;
};

// One run of the board before market, started in workDir; with a descriptor
// limit, run under prlimit with that soft and hard limit of open files.
class BoardProcess {
 public:
  BoardProcess(const std::filesystem::path& workDir, const MarketAddress& market,
               std::optional<unsigned> descriptorLimit = std::nullopt);

  // Starts the board and reads its port from its start line, waiting at
  // most timeout for it; false (see error()) when that fails.
  bool start(std::chrono::milliseconds timeout = corvane::testing::kStartLineTimeout);
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  corvane::testing::ServerProcess& process() { return process_; }
  const std::string& error() const { return process_.error(); }

 private:
  corvane::testing::ServerProcess process_;
  int port_ = 0;
};

}  // namespace corvane::board::testing
