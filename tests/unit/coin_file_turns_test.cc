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
#include <string_view>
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

// Generous enough for sanitizer builds on a loaded machine of two cores.
constexpr std::chrono::seconds kBound{20};

// Whether the call returns within kBound; if it doesn't, it goes on on its own
// thread, which whatever lets it return must be done before the test ends.
template <typename Call>
bool returnsWithinBound(std::future<void>& running, Call call) {
  running = std::async(std::launch::async, call);
  return running.wait_for(kBound) == std::future_status::ready;
}

// Returns once the turns of the name that wait number count, or after kBound.
bool turnsWaiting(CoinFileTurns& turns, std::string_view name, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (turns.waitingTurns(name) != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CoinFileTurns, OtherNamesDoNotWait) {
  CoinFileTurns turns;
  CoinFileTurns::Turn first = turns.take("ABC");
  CoinFileTurns::Turn other = turns.take("XYZ");
  CoinFileTurns::Turn second = turns.take("ABC");
  std::future<void> secondWait = std::async(std::launch::async, [&second] { second.wait(); });
  EXPECT_TRUE(turnsWaiting(turns, "ABC", 1)) << "ABC's second turn did not wait for its first";
  std::future<void> otherWait;
  EXPECT_TRUE(returnsWithinBound(otherWait, [&other] { other.wait(); })) << "XYZ waited for ABC's turn";
  first.end();  // lets every wait above return, so the test ends either way
  EXPECT_EQ(secondWait.wait_for(kBound), std::future_status::ready);
  otherWait.get();
  secondWait.get();
}

TEST(CoinFileTurns, DroppingATurnLetsTheNextGo) {
  CoinFileTurns turns;
  CoinFileTurns::Turn later;
  {
    CoinFileTurns::Turn dropped = turns.take("ABC");
    later = turns.take("ABC");
  }
  std::future<void> laterWait;
  // A dropped turn that still held its place would keep this wait for ever.
  ASSERT_TRUE(returnsWithinBound(laterWait, [&later] { later.wait(); }));
  later.end();
  // The name's queue is gone with its last turn, and a new one starts afresh.
  CoinFileTurns::Turn fresh = turns.take("ABC");
  std::future<void> freshWait;
  EXPECT_TRUE(returnsWithinBound(freshWait, [&fresh] { fresh.wait(); }));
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
  // Once both wait, the drop has done all it does before the first turn ends.
  EXPECT_TRUE(turnsWaiting(turns, "ABC", 2)) << "the waiting or the dropped turn did not wait";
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
