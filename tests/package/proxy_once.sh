#!/usr/bin/env bash
# Runs a service binary on port 6666 behind nginx with the reverse-proxy
# example, as the operations guide deploys it, and checks that requests pass
# through on a kept-alive upstream connection and that the access log holds no
# query string. The example's ports are fixed, so this runs only where it has
# a network namespace of its own. Stops both servers by their PIDs.
# Usage: tests/package/proxy_once.sh BINARY NGINX_EXAMPLE
# Ends with "proxy: N passed, M failed".
set -euo pipefail
binary="$1"
example="$2"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"

work="$(mktemp -d)"
service_pid=""
nginx_pid=""
# shellcheck disable=SC2317 # runs from the trap
stop() {
  local pid="$1"
  if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then return 0; fi
  kill "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  wait "$pid" 2>/dev/null || true
}
# shellcheck disable=SC2317 # runs from the trap
cleanup() {
  stop "$nginx_pid"
  stop "$service_pid"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/market" "$work/nginx/logs"
(cd "$work/market" && exec "$binary" 6666) >"$work/service.out" 2>&1 &
service_pid=$!

# The example as it is, but for its log directory, inside a configuration of
# the scratch directory.
sed "s|/var/log/nginx/|$work/nginx/logs/|" "$example" >"$work/nginx/corvane-coin.conf"
write_nginx_wrapper "$work/nginx" "$work/nginx/corvane-coin.conf" "$work/nginx/logs/other.log" "daemon off;"
nginx_binary="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_binary" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" \
  >"$work/nginx.out" 2>&1 &
nginx_pid=$!

base="http://127.0.0.1:80"
listing=""
for _ in $(seq 100); do
  listing="$(curl -sS --max-time 5 "$base/list_coins" 2>/dev/null)" && break
  if ! kill -0 "$nginx_pid" 2>/dev/null || ! kill -0 "$service_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
expect_equal "listing through the proxy" "$listing" "{}"

registered="$(curl -sS --max-time 5 "$base/register_user?username=proxied&password=hidden-word" || true)"
expect_equal "registration through the proxy" "$(jq -r .Name <<<"$registered" 2>/dev/null || true)" proxied
# nginx keeps its upstream connection open once the answer is sent.
upstream="$(ss -Htn state established '( dport = :6666 )' | wc -l)"
expect_equal "an idle upstream connection is kept alive" "$([ "$upstream" -ge 1 ] && echo yes || echo no)" yes

log="$work/nginx/logs/corvane-coin.access.log"
expect_equal "the access log has the request line without its query" \
  "$(grep -c '"GET /register_user HTTP/1.1" 200' "$log" 2>/dev/null || true)" 1
expect_equal "the access log holds no password" "$(grep -c 'hidden-word' "$log" 2>/dev/null || true)" 0

if [ "$failed" -ne 0 ]; then
  echo "nginx output:"
  tail -n 5 "$work/nginx.out" "$work/nginx/logs/error.log" 2>/dev/null || true
fi
echo "proxy: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then exit 1; fi
