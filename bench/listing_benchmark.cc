// Micro-benchmark of the coin listing over a market of 10,000 coins.
#include <chrono>
#include <cstdio>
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

// Times the two holds of the lock in each listing, to show the part of a
// listing that other requests wait for: from the listing's start to the end of
// its copy, and from its texts written to their keeping.
class HoldTimer final : public corvane::ListingSteps {
 public:
  void start() { startedAt_ = std::chrono::steady_clock::now(); }
  void reached(Step step) override {
    const auto now = std::chrono::steady_clock::now();
    if (step == Step::kCopied) held_ += now - startedAt_;
    if (step == Step::kKept) held_ += now - writtenAt_;
    if (step == Step::kWritten) writtenAt_ = now;
  }
  double heldMicroseconds() const { return std::chrono::duration<double, std::micro>(held_).count(); }

 private:
  std::chrono::steady_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point writtenAt_;
  std::chrono::steady_clock::duration held_{};
};

// Listings in a market where one coin trades between two listings: the
// listing shares the texts of the runs that did not change and writes one.
void BM_ListingAfterATrade10000(benchmark::State& state) {
  corvane::CoinMap coins = marketOf(kCoinCount);
  corvane::Mutex lock;
  HoldTimer timer;
  corvane::CoinListing listing(coins, lock, &timer);
  std::string body;
  int traded = 0;
  for (auto _ : state) {
    auto& entry = *coins.find("K" + std::to_string(1000 + traded++ % 9000));
    {
      const corvane::MutexLock held(listing.lock());
      entry.second.Value += 1;
      listing.traded(entry);
    }
    body.clear();
    timer.start();
    listing.list().appendTo(body);
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["lock_held_us"] = benchmark::Counter(timer.heldMicroseconds(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListingAfterATrade10000)->Unit(benchmark::kMicrosecond);

// What start-up does beside the scan: building the views of 100,000 coins.
void BM_BuildViews100000(benchmark::State& state) {
  const corvane::CoinMap coins = marketOf(100000);
  corvane::Mutex lock;
  for (auto _ : state) {
    corvane::CoinListing listing(coins, lock);
    benchmark::DoNotOptimize(&listing);
  }
}
BENCHMARK(BM_BuildViews100000)->Unit(benchmark::kMicrosecond);

// A listing of 10,000 coins none of which changed since the last: under the
// lock, a reference count per run.
void BM_UnchangedListing10000(benchmark::State& state) {
  const corvane::CoinMap coins = marketOf(kCoinCount);
  corvane::Mutex lock;
  corvane::CoinListing listing(coins, lock);
  static_cast<void>(listing.list());
  for (auto _ : state) benchmark::DoNotOptimize(listing.list().texts.data());
}
BENCHMARK(BM_UnchangedListing10000)->Unit(benchmark::kMicrosecond);

}  // namespace
