// Micro-benchmarks of the JSON string escaping that every answer goes through.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "text/json_writer.h"

namespace {

// Typical coin metadata: printable ASCII only, so the whole text is copied in runs.
constexpr std::string_view kAsciiText =
    "A coin for the benchmark market, number 42: value grows by ten per share bought today.";

// Every escape class at once: quotes, backslash, control bytes, <>&, two- to
// four-byte UTF-8, U+2028 and U+2029, and invalid bytes.
constexpr std::string_view kEscapedText =
    "\"Caf\xC3\xA9\" <b>&amp;</b>\n\tline\\2 \x1B \xE2\x82\xAC 99 \xF0\x9F\x98\x80 "
    "\xE2\x80\xA8 sep \xE2\x80\xA9 bad \xFF\xC0\x80 end";

void runAppendJsonString(benchmark::State& state, std::string_view text) {
  std::string out;
  out.reserve(text.size() * 6 + 2);
  for (auto _ : state) {
    out.clear();
    corvane::appendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_AppendJsonStringAscii(benchmark::State& state) { runAppendJsonString(state, kAsciiText); }
BENCHMARK(BM_AppendJsonStringAscii);

void BM_AppendJsonStringEscapesAndUtf8(benchmark::State& state) { runAppendJsonString(state, kEscapedText); }
BENCHMARK(BM_AppendJsonStringEscapesAndUtf8);

}  // namespace
