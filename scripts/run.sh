#!/usr/bin/env bash
# Builds the service in release mode and runs it in market/ at the
# repository's root, on PORT (default 6666), until it is stopped.
# Usage: scripts/run.sh [PORT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/release" --target corvane_coin
mkdir -p "$root/market"
# Coin files hold the coins' signatures: only their owner may list or read them.
chmod 0700 "$root/market"
cd "$root/market"
exec "$root/build/release/corvane_coin" "${1:-6666}"
