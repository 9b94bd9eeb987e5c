// Micro-benchmark of query decoding as a trading request reads its parameters.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "text/query.h"

namespace {

constexpr std::string_view kTradingQuery = "abrv=HOT&username=user042&password=correct+horse%21battery&amt=1";

// Reads the four parameters in the order a purchase reads them, each decoding the query anew.
void BM_QueryParamTradingQuery(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string_view key : {"abrv", "username", "password", "amt"}) {
      std::string value = corvane::queryParam(kTradingQuery, key);
      benchmark::DoNotOptimize(value.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_QueryParamTradingQuery);

}  // namespace
