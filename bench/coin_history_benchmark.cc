// Micro-benchmarks of the board's coin history: what recording one change
// costs on a market too large for the budget in all, and on a market of busy
// coins kept at it.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "coin_history.h"

namespace {

using corvane::board::CoinHistory;

// Six capital letters, as the market names coins.
std::vector<std::string> coinNames(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "AAAAAA";
    std::size_t rest = i;
    for (std::size_t k = name.size(); k-- > 0; rest /= 26) name[k] = static_cast<char>('A' + rest % 26);
    names.push_back(std::move(name));
  }
  return names;
}

// Records `warmUp` changes on random coins of a market whose coins were each
// seen twice, then times one change on a random coin per iteration.
void runChanges(benchmark::State& state, std::size_t coins, std::size_t warmUp) {
  const std::vector<std::string> names = coinNames(coins);
  CoinHistory history;
  std::int64_t t = 0;
  for (const std::string& name : names) {
    history.record(name, t, 1, 1);
    history.record(name, t + 1, 2, 1);
  }
  t += 2;
  std::mt19937 random(1);
  for (std::size_t n = 0; n < warmUp; ++n, ++t) history.record(names[random() % coins], t, t, 1);
  const std::uint64_t workBefore = history.budgetWork();
  for (auto _ : state) {
    history.record(names[random() % coins], t, t, 1);
    ++t;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["points"] = static_cast<double>(history.size());
  // Points moved and counts passed over per change.
  state.counters["work"] =
      benchmark::Counter(static_cast<double>(history.budgetWork() - workBefore), benchmark::Counter::kAvgIterations);
}

// 600,000 coins of two points each: 1,200,000 first sights and latest points,
// over the 1,048,576 in all, with nothing that can be thinned.
void BM_ChangeOnMarketOverTheBudget(benchmark::State& state) { runChanges(state, 600'000, 0); }
BENCHMARK(BM_ChangeOnMarketOverTheBudget)->Iterations(5'000)->Unit(benchmark::kMicrosecond);

// 10,000 busy coins, warmed up past the budget in all, so that changes thin
// the coin with the most points as they go.
void BM_ChangeOnBusyMarketAtTheBudget(benchmark::State& state) { runChanges(state, 10'000, 1'100'000); }
BENCHMARK(BM_ChangeOnBusyMarketAtTheBudget)->Iterations(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
