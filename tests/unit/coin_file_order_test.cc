// The order of coin-file operations: turns of one name run one at a time, in
// the order they were taken; turns of different names do not wait for each other.
#include "coins/coin_file_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(CoinFileOrder, TurnsOfOneNameRunInTheOrderTaken) {
  CoinFileOrder order;
  constexpr int kTurns = 64;
  std::vector<CoinFileOrder::Turn> turns;
  for (int i = 0; i < kTurns; ++i) turns.push_back(order.take("ABC"));
  // Started in reverse, so each has to wait for those taken before it.
  std::mutex mutex;
  std::vector<int> ran;
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int i = kTurns - 1; i >= 0; --i) {
    threads.emplace_back([&, i, turn = std::move(turns[i])]() mutable {
      turn.wait();
      if (inside.fetch_add(1) != 0) overlapped = true;
      {
        std::lock_guard<std::mutex> hold(mutex);
        ran.push_back(i);
      }
      inside.fetch_sub(1);
      turn.end();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> expected;
  for (int i = 0; i < kTurns; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(overlapped);
}

TEST(CoinFileOrder, OtherNamesDoNotWait) {
  CoinFileOrder order;
  CoinFileOrder::Turn first = order.take("ABC");
  CoinFileOrder::Turn other = order.take("XYZ");
  // ABC's turn is not ended, yet XYZ's goes at once.
  other.wait();
  other.end();
  CoinFileOrder::Turn second = order.take("ABC");
  auto waiting = std::async(std::launch::async, [&second] { second.wait(); });
  first.wait();
  first.end();
  waiting.get();
}

TEST(CoinFileOrder, DroppingATurnLetsTheNextGo) {
  CoinFileOrder order;
  CoinFileOrder::Turn later;
  {
    CoinFileOrder::Turn dropped = order.take("ABC");
    later = order.take("ABC");
  }
  later.wait();  // would never return if the dropped turn still held its place
  later.end();
  // The name's queue is gone with its last turn, and a new one starts afresh.
  CoinFileOrder::Turn fresh = order.take("ABC");
  fresh.wait();
}

TEST(CoinFileOrder, ADroppedTurnLetsNoWaitingTurnOvertakeARunningOne) {
  CoinFileOrder order;
  CoinFileOrder::Turn running = order.take("ABC");
  CoinFileOrder::Turn waiting = order.take("ABC");
  std::optional<CoinFileOrder::Turn> dropped(order.take("ABC"));
  running.wait();
  std::atomic<bool> waitingWent{false};
  std::thread waiter([&] {
    waiting.wait();
    waitingWent = true;
    waiting.end();
  });
  // Dropped while the first turn still runs: it must not count as one of the
  // turns before the waiting one, so it waits on its own thread for its place.
  std::thread dropper([&] { dropped.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waitingWent) << "a turn started while the one before it still ran";
  running.end();
  waiter.join();
  dropper.join();
  EXPECT_TRUE(waitingWent);
}

TEST(CoinFileOrder, AnEmptyTurnWaitsForNothing) {
  CoinFileOrder::Turn empty;
  EXPECT_FALSE(empty.held());
  empty.wait();
  empty.end();
}

}  // namespace
}  // namespace corvane
