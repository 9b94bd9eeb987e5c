#!/usr/bin/env bash
# Runs the README's first session, as a reader pastes it, against the real
# service and compares what it prints with the answers that the README shows.
# Signatures and timestamps differ from run to run, so both sides have each
# distinct one replaced by a numbered placeholder in order of appearance: the
# README must still use one signature wherever the session reuses it.
# Usage: tests/readme/session_test.sh BINARY README
set -euo pipefail
binary="$(realpath "$1")"
readme="$2"
kHeading='## A first session'

for tool in curl jq ss; do
  command -v "$tool" >/dev/null || { echo "FAIL the session needs $tool"; exit 1; }
done

work="$(mktemp -d)"
pid=""
# shellcheck disable=SC2317 # runs from the trap
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The body of the first fence of the given language after the heading.
fenced_block() {
  awk -v heading="$kHeading" -v fence="\`\`\`$1" '
    $0 == heading { in_section = 1; next }
    in_section && /^## / { exit }
    in_section && !inside && $0 == fence { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }
  ' "$readme"
}
fenced_block sh >"$work/session.sh"
fenced_block text >"$work/expected.txt"
[ -s "$work/session.sh" ] || { echo "FAIL no sh block under \"$kHeading\" in $readme"; exit 1; }
[ -s "$work/expected.txt" ] || { echo "FAIL no text block of answers under \"$kHeading\" in $readme"; exit 1; }

# Each distinct signature and timestamp becomes <signature N> or <timestamp N>.
mask() {
  awk '
    function replace(line, pattern, prefix, name, table,    out, token) {
      out = ""
      while (match(line, pattern)) {
        token = substr(line, RSTART, RLENGTH)
        if (!(token in table)) table[token] = ++count[name]
        out = out substr(line, 1, RSTART - 1) prefix "<" name " " table[token] ">"
        line = substr(line, RSTART + RLENGTH)
      }
      return out line
    }
    {
      line = replace($0, "\"Signature\":\"[0-9a-f]+\"", "\"Signature\":", "signature", signatures)
      print replace(line, "\"Timestamp\":-?[0-9]+", "\"Timestamp\":", "timestamp", timestamps)
    }
  ' "$1"
}

# A fresh market in its own directory; port 0, and the chosen port read from
# the listening socket, as the README tells.
mkdir "$work/market"
(cd "$work/market" && exec "$binary" 0) >"$work/service.out" 2>&1 &
pid=$!
port=""
for _ in $(seq 100); do
  address="$(ss -Hltnp 2>/dev/null | grep -F "pid=$pid," | awk '{print $4; exit}' || true)"
  if [ -n "$address" ]; then port="${address##*:}"; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL the service did not listen; its output:"
  tail -n 5 "$work/service.out"
  exit 1
fi

# Run from an empty directory, so that a session that writes files shows.
mkdir "$work/reader"
status=0
(cd "$work/reader" && PORT="$port" timeout --kill-after=5 60 bash -e -o pipefail "$work/session.sh") \
  >"$work/actual.txt" 2>"$work/errors.txt" || status=$?

mask "$work/expected.txt" >"$work/expected.masked"
mask "$work/actual.txt" >"$work/actual.masked"
failed=0
if [ "$status" -ne 0 ]; then
  echo "FAIL the session ended with status $status:"
  cat "$work/errors.txt"
  failed=1
elif [ -s "$work/errors.txt" ]; then
  echo "FAIL the session wrote to standard error:"
  cat "$work/errors.txt"
  failed=1
fi
if ! diff -u --label README "$work/expected.masked" --label service "$work/actual.masked"; then
  echo "FAIL the README's answers differ from the service's (signatures and timestamps masked)"
  failed=1
fi
if [ -n "$(ls -A "$work/reader")" ]; then
  echo "FAIL the session left files in its directory: $(ls -A "$work/reader")"
  failed=1
fi
if [ "$failed" -eq 0 ]; then
  echo "the README's session printed the $(wc -l <"$work/actual.txt") answers it shows"
fi
exit "$failed"
