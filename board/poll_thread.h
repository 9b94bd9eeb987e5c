// The poll's own thread: an io_context of its own with a market client on
// it, the market and its history as the poll keeps them, and the poll's work
// in steps of a few milliseconds, so that the thread answers the serving
// thread's questions (a history, the "market" event) between them and stops
// at once when asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "coin_history.h"
#include "market_client.h"
#include "poll_work.h"

namespace corvane::board {

struct PollSettings {
  // From the start of one poll to the start of the next, unless the last
  // one's work took longer: then as long again after it ended.
  std::chrono::milliseconds interval{1000};
  HistoryBudget history;
  // Bytes of earlier listings still held for slow relay clients; above it
  // the relay turns new clients away until they are sent.
  std::size_t heldListingBytes = 64u << 20;
};

class PollThread {
 public:
  // Polls the market that market asks, with its limits, and hands every
  // result to outlets.
  PollThread(const MarketClient& market, PollSettings settings, PollOutlets outlets);
  // Stops and joins the thread.
  ~PollThread();

  // Starts the thread, and the first poll on it at once.
  void start();

  // Ends the work within one step and joins the thread; calling it again does nothing.
  void stop();

  // Asks for the "market" event of the market as it is once the poll's
  // current work is done; it comes through outlets.marketEvent. Any thread.
  void askMarketEvent();

  // Asks for key's history answer; it comes through outlets.history with
  // id. Any thread.
  void askHistory(std::uint64_t id, std::string key);

 private:
  using Job = std::function<bool(PollClock::time_point until)>;  // true once done

  void poll();
  void onAnswer(RelayAnswer answer);
  void pollAgain(PollClock::time_point answered);
  void addJob(Job job);
  void runStep();

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
  MarketClient market_;
  const PollSettings settings_;
  const PollOutlets outlets_;
  boost::asio::steady_timer timer_;
  PollClock::time_point pollStart_;
  PollMemory memory_;
  std::deque<Job> jobs_;  // the first runs a step at a time, then the next
  std::thread thread_;
};

}  // namespace corvane::board
