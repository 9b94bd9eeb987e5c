#!/usr/bin/env bash
# Builds the service in release mode and runs it on port 6666 in market/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target corvane_coin
mkdir -p "$root/market"
# Coin files hold the coins' signatures: only their owner may list or read them.
chmod 0700 "$root/market"
cd "$root/market"
exec "$root/build/release/corvane_coin" "${1:-6666}"
