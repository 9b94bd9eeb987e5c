// Coin-file turns: those of one name run one at a time, in
// the order they were taken; turns of different names do not wait for each other.
#include "coins/coin_file_turns.h"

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

TEST(CoinFileTurns, TurnsOfOneNameRunInTheOrderTaken) {
  CoinFileTurns fileTurns;
  constexpr int kTurns = 64;
  std::vector<CoinFileTurns::Turn> turns;
  for (int i = 0; i < kTurns; ++i) turns.push_back(fileTurns.take("ABC"));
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

TEST(CoinFileTurns, OtherNamesDoNotWait) {
  CoinFileTurns turns;
  CoinFileTurns::Turn first = turns.take("ABC");
  CoinFileTurns::Turn other = turns.take("XYZ");
  // ABC's turn is not ended, yet XYZ's goes at once.
  other.wait();
  other.end();
  CoinFileTurns::Turn second = turns.take("ABC");
  auto waiting = std::async(std::launch::async, [&second] { second.wait(); });
  first.wait();
  first.end();
  waiting.get();
}

TEST(CoinFileTurns, DroppingATurnLetsTheNextGo) {
  CoinFileTurns turns;
  CoinFileTurns::Turn later;
  {
    CoinFileTurns::Turn dropped = turns.take("ABC");
    later = turns.take("ABC");
  }
  later.wait();  // would never return if the dropped turn still held its place
  later.end();
  // The name's queue is gone with its last turn, and a new one starts afresh.
  CoinFileTurns::Turn fresh = turns.take("ABC");
  fresh.wait();
}

TEST(CoinFileTurns, ADroppedTurnLetsNoWaitingTurnOvertakeARunningOne) {
  CoinFileTurns turns;
  CoinFileTurns::Turn running = turns.take("ABC");
  CoinFileTurns::Turn waiting = turns.take("ABC");
  std::optional<CoinFileTurns::Turn> dropped(turns.take("ABC"));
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

TEST(CoinFileTurns, AnEmptyTurnWaitsForNothing) {
  CoinFileTurns::Turn empty;
  EXPECT_FALSE(empty.held());
  empty.wait();
  empty.end();
}

}  // namespace
}  // namespace corvane
