#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a scratch copy of its seed corpus; fails when any target crashed.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi
# Runs, as "name target": the request fuzzer spends half its time on inputs
# of up to 1.2 MB, past the board's 16 KiB head and body limits, the HTTP
# library's 64 KiB field limit and the service's 1 MiB head limit, and half
# on short ones.
runs=(query_fuzzer json_writer_fuzzer coin_file_fuzzer "request_fuzzer request_fuzzer" "request_fuzzer_large request_fuzzer"
  handler_fuzzer)

"$root/scripts/setup.sh" fuzz
build="$root/build/fuzz"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

# Seeds are copied so that the inputs a run adds never reach the tree; crash
# inputs are kept in the build directory, which outlives the scratch one.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
crashes="$build/crashes"
rm -rf "$crashes"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target in its own scratch directory; its status goes to a file.
run_target() {
  local name="$1" target="${2:-$1}" work="$scratch/$1" time="$seconds"
  mkdir -p "$work/corpus" "$work/tmp" "$crashes/$name"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  local status=0 options=()
  if [ -f "$root/fuzz/$target.dict" ]; then options+=(-dict="$root/fuzz/$target.dict"); fi
  case "$name" in
    request_fuzzer) time=$(((seconds + 1) / 2)) ;;
    request_fuzzer_large) time=$((seconds / 2 > 0 ? seconds / 2 : 1)); options+=(-max_len=1200000) ;;
  esac
  # The target makes its coin-file directory under TMPDIR; the trap removes it.
  TMPDIR="$work/tmp" timeout --kill-after=10 "$((time + 60))" "$build/$target" \
    -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name/" "${options[@]}" "$work/corpus" >"$work/log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

# One run per core, so a small machine runs them in turns.
slots="$(nproc)"
running=0
for run in "${runs[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086 # a run is its name and its target
  run_target $run &
  running=$((running + 1))
done
wait || true

for run in "${runs[@]}"; do
  target="${run%% *}"
  work="$scratch/$target"
  status="$(cat "$work/status" 2>/dev/null || echo 1)"
  inputs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)"
  found="$(find "$crashes/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
  echo "$target: ${inputs:-0} inputs, $found crashes"
  if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
    pass
    continue
  fi
  fail "$target"
  if [ "$status" -eq 124 ]; then echo "$target: did not stop within its time"; fi
  echo "---- $target (exit status $status), end of its log:"
  tail -n 60 "$work/log" || true
  if [ "$found" -gt 0 ]; then echo "---- crashing inputs kept in $crashes/$target"; fi
done
finish
