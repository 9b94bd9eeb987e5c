#!/usr/bin/env bash
# Lints the HTTP API descriptions of the service (docs/openapi.yaml) and of
# the board (docs/board-openapi.yaml), checks the reference's failure lists
# (docs/api.md) and the README's first session against the service's, then
# runs the built service, and the board in front of it, and checks their real
# answers against their descriptions.
# Usage: scripts/check_api.sh [MARKET_BINARY [BOARD_BINARY]]
#   (defaults: build/plain/corvane_coin, and board/corvane_board beside the market's)
# Ends with "N passed, M failed"; exits non-zero when any check failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
market="$(realpath -m "${1:-$root/build/plain/corvane_coin}")"
board="$(realpath -m "${2:-$(dirname "$market")/board/corvane_board}")"
cd "$root"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

# Debian's nodejs and npm, unless a node and an npm are there already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then install_packages nodejs npm; fi
echo "node $(node --version), npm $(npm --version)"

export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1

echo "== npm ci"
if npm ci --no-audit --no-fund --prefer-offline --ignore-scripts --loglevel=error; then
  pass
else
  fail "npm ci"
  finish
fi

for description in docs/openapi.yaml docs/board-openapi.yaml; do
  echo "== lint of $description"
  if lint_output="$(npx --no-install redocly lint --config docs/redocly.yaml --format=stylish "$description" 2>&1)"; then
    echo "$description is valid"
    pass
  else
    echo "$lint_output"
    fail "redocly lint $description"
  fi
done

# The services listen on loopback, the market on every local address: where a
# private network namespace can be made, they run in one that holds only the
# loopback device.
if have_loopback_namespace; then
  run=(on_loopback)
else
  echo "(no private network namespace here; the services run in the machine's own)"
  run=()
fi
output="$(mktemp)"
trap 'rm -f "$output"' EXIT

# check_answers SUMMARY_LABEL COMMAND...: runs an answer check, shows its
# report and adds the counts of its closing "LABEL: N passed, M failed".
check_answers() {
  local label="$1" status=0 summary checked_passed checked_failed
  shift
  "${run[@]}" timeout --kill-after=10 300 "$@" >"$output" || status=$?
  cat "$output"
  summary="$(grep -E "^$label: [0-9]+ passed, [0-9]+ failed\$" "$output" | tail -n 1 || true)"
  if [ -z "$summary" ]; then
    fail "the checks of $label ended with status $status and no summary"
    return
  fi
  read -r checked_passed _ checked_failed _ <<<"${summary#"$label: "}"
  add_counts "$checked_passed" "$checked_failed"
  if [ "$status" -ne 0 ] && [ "$checked_failed" -eq 0 ]; then fail "the checks of $label ended with status $status"; fi
}

echo "== docs/api.md, the README's session and answers of $market against docs/openapi.yaml"
if [ -x "$market" ]; then
  check_answers answers node tests/api/check_answers.mjs "$market" docs/openapi.yaml README.md docs/api.md
else
  fail "no service binary at $market (build it first)"
fi

echo "== answers of $board against docs/board-openapi.yaml"
if [ ! -x "$board" ]; then
  fail "no board binary at $board (build it first)"
elif [ -x "$market" ]; then
  check_answers "board answers" node tests/api/check_board_answers.mjs "$market" "$board" docs/board-openapi.yaml
fi
finish
