// Micro-benchmark of the coin listing over a market of 10,000 coins.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "coins/coin_listing.h"
#include "market/database.h"
#include "http/request_response.h"

namespace {

constexpr int kCoinCount = 10000;

corvane::CoinMap marketOf(int count) {
  corvane::CoinMap coins;
  for (int i = 0; i < count; ++i) {
    char abbreviation[8];
    std::snprintf(abbreviation, sizeof abbreviation, "K%04d", i);
    corvane::Coin coin;
    coin.Abrv = abbreviation;
    coin.Value = 100 + i;
    coin.Amount = 1000000 - i;
    coin.Signature = "0123456789abcdef";
    coin.Timestamp = 1700000000 + i;
    coin.Metadata = "A coin of the benchmark market";
    coins.emplace(abbreviation, std::move(coin));
  }
  return coins;
}

// A fresh Response per answer, as the server drops a large body's buffer after sending it.
void BM_ListCoins10000(benchmark::State& state) {
  corvane::Database db(marketOf(kCoinCount));
  const corvane::Request request{"/list_coins", ""};
  std::size_t bodySize = 0;
  for (auto _ : state) {
    corvane::Response response;
    db.listCoins(response, request);
    bodySize = response.bodySize();
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
  state.counters["body_bytes"] = static_cast<double>(bodySize);
}
BENCHMARK(BM_ListCoins10000)->Unit(benchmark::kMicrosecond);

// A lock that counts how long it is held, to show the part of a listing
// that other requests wait for.
class TimedLock {
 public:
  void lock() {
    mutex_.lock();
    takenAt_ = std::chrono::steady_clock::now();
  }
  void unlock() {
    held_ += std::chrono::steady_clock::now() - takenAt_;
    mutex_.unlock();
  }
  double heldMicroseconds() const { return std::chrono::duration<double, std::micro>(held_).count(); }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point takenAt_;
  std::chrono::steady_clock::duration held_{};
};

// Listings in a market where one coin trades between two listings: the
// listing shares the texts of the runs that did not change and writes one.
void BM_ListingAfterATrade10000(benchmark::State& state) {
  corvane::CoinMap coins = marketOf(kCoinCount);
  corvane::CoinListing listing(coins);
  TimedLock lock;
  std::string body;
  int traded = 0;
  for (auto _ : state) {
    auto& entry = *coins.find("K" + std::to_string(1000 + traded++ % 9000));
    entry.second.Value += 1;
    {
      const std::lock_guard<TimedLock> held(lock);
      listing.traded(entry, lock);
    }
    body.clear();
    listing.list(lock).appendTo(body);
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["lock_held_us"] =
      benchmark::Counter(lock.heldMicroseconds(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListingAfterATrade10000)->Unit(benchmark::kMicrosecond);

// What start-up does beside the scan: building the views of 100,000 coins.
void BM_BuildViews100000(benchmark::State& state) {
  const corvane::CoinMap coins = marketOf(100000);
  for (auto _ : state) {
    corvane::CoinListing listing(coins);
    benchmark::DoNotOptimize(listing.size());
  }
}
BENCHMARK(BM_BuildViews100000)->Unit(benchmark::kMicrosecond);

// A listing of 10,000 coins none of which changed since the last: under the
// lock, a reference count per run.
void BM_UnchangedListing10000(benchmark::State& state) {
  const corvane::CoinMap coins = marketOf(kCoinCount);
  corvane::CoinListing listing(coins);
  std::mutex lock;
  static_cast<void>(listing.list(lock));
  for (auto _ : state) benchmark::DoNotOptimize(listing.list(lock).texts.data());
}
BENCHMARK(BM_UnchangedListing10000)->Unit(benchmark::kMicrosecond);

}  // namespace
