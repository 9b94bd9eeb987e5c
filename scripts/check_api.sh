#!/usr/bin/env bash
# Lints the HTTP API description (docs/openapi.yaml), checks the reference's
# failure lists (docs/api.md) and the README's first session against it, then
# runs the built service and checks its real answers against that description.
# Usage: scripts/check_api.sh [BINARY]   (default: build/plain/corvane_coin)
# Ends with "N passed, M failed"; exits non-zero when any check failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/plain/corvane_coin}")"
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

echo "== lint of docs/openapi.yaml"
if lint_output="$(npx --no-install redocly lint --config docs/redocly.yaml --format=stylish docs/openapi.yaml 2>&1)"; then
  echo "docs/openapi.yaml is valid"
  pass
else
  echo "$lint_output"
  fail "redocly lint docs/openapi.yaml"
fi

echo "== docs/api.md, the README's session and answers of $binary against docs/openapi.yaml"
if [ ! -x "$binary" ]; then
  fail "no service binary at $binary (build it first)"
  finish
fi

# The service listens on every local address: where a private network
# namespace can be made, it runs in one that holds only the loopback device.
checker=(timeout --kill-after=10 300 node tests/api/check_answers.mjs "$binary" docs/openapi.yaml README.md docs/api.md)
if have_loopback_namespace; then
  run=(on_loopback "${checker[@]}")
else
  echo "(no private network namespace here; the service runs in the machine's own)"
  run=("${checker[@]}")
fi

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
"${run[@]}" >"$output" || status=$?
cat "$output"
summary="$(grep -E '^answers: [0-9]+ passed, [0-9]+ failed$' "$output" | tail -n 1 || true)"
if [ -z "$summary" ]; then
  fail "the answer checks ended with status $status and no summary"
else
  read -r _ checked_passed _ checked_failed _ <<<"$summary"
  add_counts "$checked_passed" "$checked_failed"
  if [ "$status" -ne 0 ] && [ "$checked_failed" -eq 0 ]; then fail "the answer checks ended with status $status"; fi
fi
finish
