#!/usr/bin/env bash
# Runs a service binary the way its systemd unit does (the unit's arguments,
# a fresh working directory) and checks that it serves and keeps its coin
# files in that directory. Stops the service by its PID and removes the
# directory. Usage: tests/package/serve_once.sh BINARY PORT [ARGUMENT...]
# (the arguments default to PORT). Ends with "serve: N passed, M failed".
set -euo pipefail
binary="$1"
port="$2"
shift 2
arguments=("$@")
[ "${#arguments[@]}" -gt 0 ] || arguments=("$port")

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"

workdir="$(mktemp -d)"
log="$(mktemp)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$workdir" "$log"
}
trap cleanup EXIT

(cd "$workdir" && exec "$binary" "${arguments[@]}") >"$log" 2>&1 &
pid=$!

base="http://127.0.0.1:$port"
listing=""
for _ in $(seq 100); do
  listing="$(curl -sS --max-time 5 "$base/list_coins" 2>/dev/null)" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
expect_equal "empty market listing" "$listing" "{}"

created="$(curl -sS --max-time 5 "$base/create?abrv=PKG&metadata=packaged&value=7&amt=3" || true)"
case "$created" in
  '{"Abrv":"PKG","Value":7,"Amount":3,"Signature":"'*) pass ;;
  *) expect_equal "coin created" "$created" '{"Abrv":"PKG",...}' ;;
esac
coin_file="$(head -n 3 "$workdir/PKG" 2>/dev/null | tr '\n' ' ' || true)"
expect_equal "coin file in the working directory" "$coin_file" "PKG 7 3 "

if [ "$failed" -ne 0 ]; then
  echo "service output:"
  tail -n 5 "$log"
fi
echo "serve: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then exit 1; fi
