#!/usr/bin/env bash
# Runs the market and the board behind nginx with the board's TLS example, as
# the documentation deploys it, with a self-signed certificate made here, and
# checks that the page, the listing, the event stream (unbuffered) and the
# wallet pass through, that a cross-origin wallet post and a foreign name are
# refused, and that plain HTTP is sent to TLS. The example's ports are fixed,
# so this runs only where it has a network namespace of its own. Stops every
# server by its PID.
# Usage: tests/package/board_proxy_once.sh MARKET_BINARY BOARD_BINARY NGINX_EXAMPLE
# Ends with "board-proxy: N passed, M failed".
set -euo pipefail
market_binary="$1"
board_binary="$2"
example="$3"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"

work="$(mktemp -d)"
pids=()
# shellcheck disable=SC2317 # runs from the trap
stop() {
  local pid="$1"
  if ! kill -0 "$pid" 2>/dev/null; then return 0; fi
  kill "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  wait "$pid" 2>/dev/null || true
}
# shellcheck disable=SC2317 # runs from the trap
cleanup() {
  for pid in "${pids[@]}"; do stop "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/market" "$work/nginx/logs"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=board.example \
  -addext subjectAltName=DNS:board.example -keyout "$work/board.key" -out "$work/board.pem" 2>/dev/null

(cd "$work/market" && exec "$market_binary" 6666) >"$work/market.out" 2>&1 &
pids+=($!)
"$board_binary" --port 8080 --market http://127.0.0.1:6666 --host board.example >"$work/board.out" 2>&1 &
pids+=($!)

# The example as it is, but for the certificate's paths.
sed -e "s|/etc/ssl/certs/board.example.pem|$work/board.pem|" \
  -e "s|/etc/ssl/private/board.example.key|$work/board.key|" "$example" >"$work/nginx/corvane-board.conf"
write_nginx_wrapper "$work/nginx" "$work/nginx/corvane-board.conf" "$work/nginx/logs/access.log" "daemon off;"
nginx_binary="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_binary" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" \
  >"$work/nginx.out" 2>&1 &
pids+=($!)

tls=(curl -sS --max-time 5 --cacert "$work/board.pem" --resolve board.example:443:127.0.0.1)
base="https://board.example"
listing=""
for _ in $(seq 100); do
  listing="$("${tls[@]}" "$base/api/market" 2>/dev/null)" && [ "$listing" = "{}" ] && break
  sleep 0.1
done
expect_equal "the listing through the proxy" "$listing" "{}"

headers="$("${tls[@]}" -D - -o /dev/null "$base/" || true)"
expect_equal "the page through the proxy" "$(grep -c '^HTTP/1.1 200' <<<"$headers")" 1
expect_equal "the page keeps its policy" "$(grep -ci '^content-security-policy: default-src' <<<"$headers")" 1

# The first event arrives while the stream is still open: nginx does not hold it back.
events="$("${tls[@]}" -N --max-time 3 "$base/api/events" 2>/dev/null || true)"
expect_equal "the first event through the proxy" "$(head -n 1 <<<"$events")" "event: market"

curl -sS --max-time 5 "http://127.0.0.1:6666/register_user?username=proxied&password=secret-word" >/dev/null || true
wallet="$("${tls[@]}" -H "Origin: $base" -H 'Sec-Fetch-Site: same-origin' \
  --data 'username=proxied&password=secret-word' "$base/api/wallet" || true)"
expect_equal "a wallet from the board's own page" "$(jq -r .Name <<<"$wallet" 2>/dev/null || true)" proxied
expect_equal "a cross-origin wallet post is refused" "$("${tls[@]}" -o /dev/null -w '%{http_code}' \
  -H 'Origin: https://evil.example' --data 'username=proxied&password=secret-word' "$base/api/wallet" || true)" 403
expect_equal "a foreign name is refused" "$(curl -sS --max-time 5 -k -o /dev/null -w '%{http_code}' \
  --resolve evil.example:443:127.0.0.1 https://evil.example/api/market || true)" 421
expect_equal "plain HTTP is sent to TLS" "$(curl -sS --max-time 5 -o /dev/null -w '%{http_code} %{redirect_url}' \
  --resolve board.example:80:127.0.0.1 http://board.example/ || true)" "301 https://board.example/"
expect_equal "the access log holds no password" "$(grep -c 'secret-word' "$work/nginx/logs/access.log" || true)" 0

if [ "$failed" -ne 0 ]; then
  tail -n 5 "$work/nginx.out" "$work/nginx/logs/error.log" "$work/board.out" "$work/market.out" 2>/dev/null || true
fi
echo "board-proxy: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then exit 1; fi
