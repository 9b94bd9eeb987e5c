#!/usr/bin/env bash
# Installs the Debian packages that one use of the repository needs, when missing.
# Usage: scripts/setup.sh [run|test|fuzz|bench]   (default: run)
#   run    build and run the service (scripts/run.sh)
#   test   also the whole suite: unit and end-to-end tests, the README's
#          session, the links of the documentation, the API and package
#          checks, shellcheck (scripts/test.sh)
#   fuzz   also clang and its libFuzzer runtime (scripts/fuzz.sh)
#   bench  also wrk, nginx and Google Benchmark (bench/run.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

run=(g++ cmake ninja-build libboost1.81-dev libssl-dev esbuild)  # esbuild: the board's page
case "${1:-run}" in
  run) packages=("${run[@]}") ;;
  test)
    packages=("${run[@]}" googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      curl jq iproute2 util-linux shellcheck python3
      dpkg-dev file binutils lintian man-db
      chromium chromium-driver python3-selenium)  # the market board in a real browser
    # Debian's nodejs and npm, unless a node and an npm are there already.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then packages+=(nodejs npm); fi
    ;;
  fuzz) packages=("${run[@]}" clang libclang-rt-14-dev) ;;
  bench | --bench) packages=("${run[@]}" libbenchmark-dev wrk nginx-light util-linux iproute2 curl) ;;
  *)
    echo "usage: scripts/setup.sh [run|test|fuzz|bench]" >&2
    exit 2
    ;;
esac
install_packages "${packages[@]}"
