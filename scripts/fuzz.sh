#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a scratch copy of its seed corpus; fails when any target crashed.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi
targets=(query_fuzzer json_writer_fuzzer coin_file_fuzzer request_fuzzer handler_fuzzer)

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
  local target="$1" work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/tmp" "$crashes/$target"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  local status=0 options=()
  if [ -f "$root/fuzz/$target.dict" ]; then options+=(-dict="$root/fuzz/$target.dict"); fi
  # The target makes its coin-file directory under TMPDIR; the trap removes it.
  TMPDIR="$work/tmp" timeout --kill-after=10 "$((seconds + 60))" "$build/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target/" "${options[@]}" "$work/corpus" >"$work/log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

# One target per core, so a small machine runs them in turns.
slots="$(nproc)"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait || true

passed=0
failed=0
for target in "${targets[@]}"; do
  work="$scratch/$target"
  status="$(cat "$work/status" 2>/dev/null || echo 1)"
  inputs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)"
  found="$(find "$crashes/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
  echo "$target: ${inputs:-0} inputs, $found crashes"
  if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  if [ "$status" -eq 124 ]; then echo "$target: did not stop within its time"; fi
  echo "---- $target (exit status $status), end of its log:"
  tail -n 60 "$work/log" || true
  if [ "$found" -gt 0 ]; then echo "---- crashing inputs kept in $crashes/$target"; fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
