#!/usr/bin/env bash
# Builds the service and every test, then runs the whole suite: the unit and
# end-to-end tests, the README's first session and, in the plain build, the
# API and package checks.
# Usage: scripts/test.sh [plain|asan|tsan]  (asan and tsan rerun the suite
# under AddressSanitizer with UndefinedBehaviorSanitizer, or ThreadSanitizer)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-plain}"
case "$flavour" in
  plain) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON) ;;
  tsan) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON) ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh" test
build="$root/build/$flavour"
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
if [ "$flavour" = plain ]; then
  "$root/scripts/check_api.sh" "$build/corvane_coin" "$build/board/corvane_board"
  "$root/scripts/check_package.sh"
fi
