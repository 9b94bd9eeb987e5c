#!/usr/bin/env bash
# Lints the HTTP API description (docs/openapi.yaml), checks the README's
# requests against it, then runs the built service and checks its real
# answers against that description.
# Usage: scripts/check_api.sh [BINARY]   (default: build/plain/corvane_coin)
# Ends with "N passed, M failed"; exits non-zero when any check failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/plain/corvane_coin}")"
cd "$root" || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Installing: nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi

export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1

echo "== npm ci"
if npm ci --no-audit --no-fund --prefer-offline --ignore-scripts --loglevel=error; then
  pass
else
  fail "npm ci"
  finish
fi

echo "== lint of docs/openapi.yaml"
if lint_output="$(npx --no-install redocly lint --config docs/redocly.yaml --format=stylish docs/openapi.yaml 2>&1)"; then
  echo "docs/openapi.yaml is valid"
  pass
else
  echo "$lint_output"
  fail "redocly lint docs/openapi.yaml"
fi

echo "== README and answers of $binary against docs/openapi.yaml"
if [ ! -x "$binary" ]; then
  fail "no service binary at $binary (build it first)"
  finish
fi

# The service listens on every local address; where a private network
# namespace can be made, it runs in one that holds only the loopback device.
namespace=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then namespace=(unshare --map-root-user --net); fi
ip_tool="$(command -v ip || echo /usr/sbin/ip)"
checker=(timeout --kill-after=10 300 node tests/api/check_answers.mjs "$binary" docs/openapi.yaml)
if command -v unshare >/dev/null && "${namespace[@]}" "$ip_tool" link set lo up 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  run=("${namespace[@]}" sh -c '"$0" link set lo up && exec "$@"' "$ip_tool" "${checker[@]}")
else
  echo "(no private network namespace here; the service runs in the machine's own)"
  run=("${checker[@]}")
fi

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
"${run[@]}" | tee "$output"
status="${PIPESTATUS[0]}"
summary="$(grep -E '^answers: [0-9]+ passed, [0-9]+ failed$' "$output" | tail -n 1)"
if [ -z "$summary" ]; then
  fail "the answer checks ended with status $status and no summary"
else
  read -r _ checked_passed _ checked_failed _ <<<"$summary"
  passed=$((passed + checked_passed))
  failed=$((failed + checked_failed))
  if [ "$status" -ne 0 ] && [ "$checked_failed" -eq 0 ]; then fail "the answer checks ended with status $status"; fi
fi
finish
