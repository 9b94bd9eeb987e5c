#!/usr/bin/env bash
# Load benchmarks of the service against a constant-answer nginx ceiling.
#
# Usage: bench/run.sh [--quick] [--only S8,S7]
#   full run (3 rounds of 4 s per scenario and server); --quick: 1 round of 1 s;
#   --only: just the scenarios named, without the idle connections and the
#   micro-benchmarks (a candidate's A/B turns on the scenarios it touches)
#
# Builds the service in release mode in build/bench, runs it in fresh temporary
# market directories and nginx beside it, both on loopback and pinned to the
# same CPUs while wrk runs on the others. The two servers take turns, round by
# round, so that a change in the machine's other load reaches both alike; each
# figure is the median over the rounds. nginx answers every body that fits in
# its configuration from memory, the larger ones from a file. Creation is also
# set beside the file system's own ceiling: the same coin files written directly
# by bench/coin_file_ceiling. The mixed market (S8) measures purchases alone and
# then while other connections list a large market and create coins. It prints
# the Markdown tables (also written to bench/results/latest.md), followed by the
# start-up and idle-connection figures; a full run adds the micro-benchmarks. It
# asserts nothing. Where the machine allows, the whole run happens in a private network
# namespace, so nothing it starts is reachable from outside the machine.
#
# CORVANE_BENCH_BINARY=path/to/corvane_coin measures another build of the
# service (a candidate change) in the same way. The market directories are made
# in /dev/shm where it exists (a disk can take minutes to delete the hundreds of
# thousands of coin files a run writes); CORVANE_BENCH_MARKETS=dir puts them in
# dir instead, to measure coin-file writes on that file system.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
bench_dir="$root/bench"
build_dir="$root/build/bench"
binary="${CORVANE_BENCH_BINARY:-$build_dir/corvane_coin}"
idle_probe="$build_dir/bench/idle_connections"
ceiling_probe="$build_dir/bench/coin_file_ceiling"
micro_benchmarks="$build_dir/bench/corvane_micro_benchmarks"

mode=full
only=""  # the scenarios to run, comma-separated; all when empty
read_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --quick) mode=quick ;;
      --only) only="${2:?--only needs a list such as S8,S7}"; shift ;;
      *) echo "usage: bench/run.sh [--quick] [--only S8,S7]" >&2; exit 2 ;;
    esac
    shift
  done
}
read_options "$@"
# Whether the run includes each scenario named.
wanted() {
  local name
  for name in "$@"; do
    if [ -z "$only" ] || [[ ",$only," == *",$name,"* ]]; then return 0; fi
  done
  return 1
}
if [ "$mode" = quick ]; then
  duration=1s rounds=1 ceiling_seconds=1
else
  duration=4s rounds=3 ceiling_seconds=2
fi

readonly kConnections=64
readonly kListingCoins=10000
readonly kStartupCoins=100000
readonly kIdleConnections=10000
readonly kUsers=100
readonly kPassword=bench-pw
readonly kCreateQuery="metadata=A+coin+made+by+the+load+benchmark&value=100&amt=1000"
readonly kCeilingMaxFiles=100000  # per run: bounds the memory a run takes on tmpfs
readonly kMixedBuyers=32
readonly kMixedListers=8
readonly kMixedCreators=8
# nginx reads a configuration token into a buffer of 4 KiB; larger bodies stay files.
readonly kMaxConfigBody=4000

build() {
  "$root/scripts/setup.sh" --bench
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCHMARKS=ON >/dev/null
  local log
  if ! log="$(cmake --build "$build_dir" 2>&1)"; then
    echo "$log" >&2
    return 1
  fi
}

# Re-runs this script in a fresh network namespace with only loopback up.
enter_private_network() {
  if [ -n "${CORVANE_BENCH_PRIVATE_NET:-}" ]; then
    ip link set lo up
    return
  fi
  if command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    CORVANE_BENCH_PRIVATE_NET=1 exec unshare --net -- bash "$0" "$@"
  fi
  echo "note: no private network namespace; the service listens on every address of its port" >&2
}

# --- processes -------------------------------------------------------------

run_dir=""
declare -A running=()  # the PIDs of the processes this run started and has not yet stopped

started() { running[$1]=1; }

stop_process() {
  local pid="$1"
  [ -n "${running[$pid]:-}" ] || return 0
  unset "running[$pid]"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local pid
  for pid in "${!running[@]}"; do stop_process "$pid"; done
  [ -n "$run_dir" ] && rm -rf "$run_dir"
}

# Waits (bounded) until url answers; false when it never does.
wait_until_answering() {
  local url="$1" host="${2:-bench}"
  for _ in $(seq 200); do
    curl -fsS -o /dev/null --max-time 1 -H "Host: $host" "$url" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no answer from $url" >&2
  return 1
}

# Starts the service in a market directory on a port; sets service_pid.
start_service() {
  local market="$1" port="$2" log="$3"
  (cd "$market" && exec taskset -c "$server_cpus" "$binary" "$port") >"$log" 2>&1 &
  service_pid=$!
  started "$service_pid"
  wait_until_answering "http://127.0.0.1:$port/list_coins"
}

# Writes a server block for each body that fits in a configuration string,
# answering it from memory to its Host; the template's default server answers
# the others from their files. Sets memory_bodies and file_bodies.
write_constant_answers() {
  local conf="$run_dir/constant-answers.conf" escaped="$run_dir/escaped-body" body host
  memory_bodies=() file_bodies=()
  : >"$conf"
  for body in "$run_dir"/bodies/*.json; do
    host="$(basename "$body" .json)"
    # Inside a quoted string nginx reads \\ and \' as escapes, and $ as a variable.
    # shellcheck disable=SC2016 # ${dollar} is nginx's variable, not the shell's
    sed -e "s/[\\\\']/\\\\&/g" -e 's/[$]/${dollar}/g' "$body" >"$escaped"
    if [ "$(stat -c %s "$escaped")" -gt "$kMaxConfigBody" ]; then
      file_bodies+=("$host")
      continue
    fi
    {
      printf 'server {\n  listen 127.0.0.1:%s;\n  server_name %s;\n  location / {\n    return 200 '"'" "$nginx_port" "$host"
      cat "$escaped"
      printf "';\n  }\n}\n"
    } >>"$conf"
    memory_bodies+=("$host")
  done
}

start_nginx() {
  write_constant_answers
  sed -e "s|@USER@|$(id -un)|" -e "s|@WORKERS@|$server_cpu_count|" -e "s|@RUN_DIR@|$run_dir|g" \
    -e "s|@PORT@|$nginx_port|" -e "s|@BODY_DIR@|$run_dir/bodies|" "$bench_dir/nginx.conf" >"$run_dir/nginx.conf"
  taskset -c "$server_cpus" nginx -p "$run_dir/" -e "$run_dir/nginx-error.log" -c "$run_dir/nginx.conf" &
  nginx_pid=$!
  started "$nginx_pid"
  wait_until_answering "http://127.0.0.1:$nginx_port/" s1
  check_constant_answers
}

# Warns when nginx does not answer a body byte for byte as the service did.
check_constant_answers() {
  local body host
  for body in "$run_dir"/bodies/*.json; do
    host="$(basename "$body" .json)"
    curl -fsS -H "Host: $host" "http://127.0.0.1:$nginx_port/" | cmp -s - "$body" ||
      echo "note: nginx's answer to $host differs from the service's body" >&2
  done
}

# --- CPUs and ports ----------------------------------------------------------

expand_cpu_list() {
  local part
  local IFS=,
  for part in $1; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# The servers get the first half of the allowed CPUs, wrk the rest.
split_cpus() {
  local allowed
  mapfile -t allowed < <(expand_cpu_list "$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)")
  local count=${#allowed[@]} half
  half=$((count / 2))
  if [ "$half" -lt 1 ]; then
    echo "note: one CPU only; servers and wrk share it" >&2
    server_cpus="${allowed[0]}" wrk_cpus="${allowed[0]}"
    server_cpu_count=1 wrk_threads=1
    split_mixed_cpus "${allowed[0]}"
    return
  fi
  server_cpus="$(IFS=,; echo "${allowed[*]:0:half}")"
  wrk_cpus="$(IFS=,; echo "${allowed[*]:half}")"
  server_cpu_count=$half
  wrk_threads=$((count - half))
  split_mixed_cpus "${allowed[@]:half}"
}

# In the mixed market the listers and the creators get one of wrk's CPUs each
# and the buyers the others, in both phases, so that the buyers' own client
# side is the same alone and mixed.
split_mixed_cpus() {
  local cpus=("$@") count=$#
  lister_threads=1 creator_threads=1
  if [ "$count" -lt 3 ]; then
    buyer_cpus="$(IFS=,; echo "$*")" lister_cpus="$buyer_cpus" creator_cpus="$buyer_cpus"
    buyer_threads=$count
    return
  fi
  buyer_cpus="$(IFS=,; echo "${cpus[*]:0:count-2}")"
  lister_cpus="${cpus[count-2]}" creator_cpus="${cpus[count-1]}"
  buyer_threads=$((count - 2 < kMixedBuyers ? count - 2 : kMixedBuyers))
}

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Five free loopback ports below the ephemeral range, so that no client
# connection of the run can hold one: four services and nginx.
choose_ports() {
  local lowest_ephemeral base port
  lowest_ephemeral="$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range)"
  base=$((10000 + RANDOM % (lowest_ephemeral > 11200 ? lowest_ephemeral - 10200 : 1000)))
  ports=()
  for port in $(seq "$base" $((base + 100))); do
    port_is_free "$port" && ports+=("$port")
    [ "${#ports[@]}" -eq 5 ] && break
  done
  service_port=${ports[0]} listing_port=${ports[1]} startup_port=${ports[2]} nginx_port=${ports[3]}
  mixed_port=${ports[4]}
}

# --- markets -----------------------------------------------------------------

# Writes count coin files named prefix plus a zero-padded number of the given width.
write_coin_files() {
  local dir="$1" count="$2" prefix="$3" width="$4"
  (cd "$dir" && awk -v count="$count" -v prefix="$prefix" -v width="$width" 'BEGIN {
    for (i = 0; i < count; i++) {
      name = sprintf("%s%0" width "d", prefix, i)
      printf "%s\n%d\n%d\n%08x%08x\n%d\nA coin of the benchmark market", name, 100 + i % 900, 1000000 - i, i, i * 7 + 1, 1700000000 + i > name
      close(name)
    }
  }')
}

# Where the run directory with the markets goes.
market_parent() {
  if [ -n "${CORVANE_BENCH_MARKETS:-}" ]; then
    echo "$CORVANE_BENCH_MARKETS"
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    echo /dev/shm
  else
    echo "${TMPDIR:-/tmp}"
  fi
}

# Runs curl once over a list of URLs, one keep-alive connection, bodies discarded.
curl_each() {
  local config="$run_dir/curl.config" url
  : >"$config"
  for url in "$@"; do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$config"; done
  curl -fsS --max-time 60 --config "$config"
}

# The URLs that make the hot coin of the purchases and register 100 users at base.
trading_seed_urls() {
  local base="$1" i
  # The price rises by 10 per share; from the lowest price it stays below every
  # user's money for hundreds of millions of purchases, so every purchase succeeds.
  echo "$base/create?abrv=HOT&metadata=The+coin+everybody+buys&value=-2147483648&amt=2147483647"
  for i in $(seq 0 $((kUsers - 1))); do
    printf '%s/register_user?username=user%03d&password=%s\n' "$base" "$i" "$kPassword"
  done
}

# Seeds the small market: nine coins, the hot coin of the purchases and 100 users.
seed_market() {
  local base="http://127.0.0.1:$service_port" urls=() i
  for i in 1 2 3 4 5 6 7 8 9; do
    urls+=("$base/create?abrv=BN$i&metadata=Coin+number+$i+of+the+benchmark+market&value=$((i * 150))&amt=$((i * 1000))")
  done
  mapfile -t -O "${#urls[@]}" urls < <(trading_seed_urls "$base")
  curl_each "${urls[@]}"
  view_signature="$(curl -fsS "$base/create?abrv=VIEW&metadata=The+coin+everybody+looks+at&value=500&amt=5000" |
    sed -n 's/.*"Signature":"\([0-9a-f]*\)".*/\1/p')"
  view_path="/view_coin?abrv=VIEW&signature=$view_signature"
}

# Two markets: a small one seeded over HTTP, and one of 10,000 coin files for
# the large listing. Sets market_pid and listing_pid.
start_markets() {
  local market="$run_dir/market" listing_market="$run_dir/market-listing"
  mkdir -p "$market" "$listing_market"
  start_service "$market" "$service_port" "$run_dir/service.out"
  market_pid=$service_pid
  seed_market
  write_coin_files "$listing_market" "$kListingCoins" K 4
  start_service "$listing_market" "$listing_port" "$run_dir/service-listing.out"
  listing_pid=$service_pid
  service_pid=${market_pid:-}
}

# Keeps one answer of the service per scenario as the body nginx answers with.
capture_bodies() {
  local base="http://127.0.0.1:$service_port" bodies="$run_dir/bodies"
  mkdir -p "$bodies"
  curl -fsS -o "$bodies/s1.json" "$base/list_coins"
  curl -fsS -o "$bodies/s2.json" "$base$view_path"
  cp "$bodies/s2.json" "$bodies/s6.json"
  curl -fsS -o "$bodies/s3.json" "$base/buy?abrv=HOT&username=user000&password=$kPassword&amt=1"
  curl -fsS -o "$bodies/s4.json" "$base/create?abrv=_SMPL_&$kCreateQuery"
  curl -fsS -o "$bodies/s5.json" "http://127.0.0.1:$listing_port/list_coins"
}

# --- measurements -------------------------------------------------------------

# One field of /proc/PID/status (memory in KiB, or a count).
status_field() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }

# Resets the peak resident size, so each scenario shows its own peak.
reset_peak_memory() { echo 5 >"/proc/$1/clear_refs" 2>/dev/null || true; }

# Starts one wrk load of the run's duration in the background, its output in
# log; sets wrk_pid.
start_wrk() {
  local cpu_list="$1" threads="$2" connections="$3" host="$4" url="$5" script="$6" log="$7"
  shift 7
  taskset -c "$cpu_list" wrk -t "$threads" -c "$connections" -d "$duration" --timeout 5s --latency \
    -H "Host: $host" -s "$bench_dir/wrk/$script" "$url" -- "$@" >"$log" 2>&1 &
  wrk_pid=$!
  started "$wrk_pid"
}

# Waits for a process this run started to end by itself.
await_process() {
  wait "$1" || true
  unset "running[$1]"
}

# The FIGURES line of a wrk log.
figures_in() { grep '^FIGURES' "$1" || echo "FIGURES requests=0 rps=0 p50_us=0 p99_us=0 errors=-1"; }

# Runs wrk on one scenario; prints its FIGURES line.
run_wrk() {
  local port="$1" host="$2" path="$3" script="$4"
  shift 4
  local log="$run_dir/wrk-$host-$port.log"
  start_wrk "$wrk_cpus" "$wrk_threads" "$kConnections" "$host" "http://127.0.0.1:$port$path" "$script" "$log" "$@"
  await_process "$wrk_pid"
  figures_in "$log"
}

figure() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
milliseconds() { awk -v us="$1" 'BEGIN {printf "%.2f", us / 1000}'; }
mebibytes() { awk -v kib="$1" 'BEGIN {printf "%.1f", kib / 1024}'; }

table_rows=()
check_notes=()

# "ratio p99-multiple" of a service run against an nginx run.
compare_runs() {
  awk -v rps="$(figure "$1" rps)" -v ceiling="$(figure "$2" rps)" \
    -v p99="$(figure "$1" p99_us)" -v ceiling_p99="$(figure "$2" p99_us)" \
    'BEGIN {printf "%.2f %.1f", (ceiling > 0 ? rps / ceiling : 0), (ceiling_p99 > 0 ? p99 / ceiling_p99 : 0)}'
}

latencies() { echo "$(milliseconds "$(figure "$1" p50_us)") / $(milliseconds "$(figure "$1" p99_us)")"; }

median_figure() {
  local field="$1" line
  shift
  for line in "$@"; do figure "$line" "$field"; done | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

sum_figure() {
  local field="$1" line
  shift
  for line in "$@"; do figure "$line" "$field"; done | awk '{sum += $1} END {print sum}'
}

# One FIGURES line for several runs: rates and latencies are medians, counts are sums.
combine_runs() {
  echo "FIGURES requests=$(sum_figure requests "$@") rps=$(median_figure rps "$@")" \
    "p50_us=$(median_figure p50_us "$@") p99_us=$(median_figure p99_us "$@") errors=$(sum_figure errors "$@")"
}

# Runs one scenario on the service and on nginx in turn, round by round, and
# keeps its table row. A wrk script's arguments may name the round as @ROUND@.
scenario() {
  local name="$1" host="$2" port="$3" pid="$4" path="$5" script="$6" floor="$7"
  shift 7
  wanted "${name%% *}" || return 0
  reset_peak_memory "$pid"
  local service_runs=() nginx_runs=() round
  for round in $(seq 0 $((rounds - 1))); do
    service_runs+=("$(run_wrk "$port" "$host" "$path" "$script" "${@//@ROUND@/$round}")")
    nginx_runs+=("$(run_wrk "$nginx_port" "$host" "$path" "$script" "${@//@ROUND@/$round}")")
  done
  local service nginx peak comparison
  peak="$(status_field "$pid" VmHWM)"
  service="$(combine_runs "${service_runs[@]}")"
  nginx="$(combine_runs "${nginx_runs[@]}")"
  last_service_requests="$(figure "$service" requests)"
  last_service_rps="$(figure "$service" rps)"
  read -r -a comparison <<<"$(compare_runs "$service" "$nginx")"
  table_rows+=("| $name | $(stat -c %s "$run_dir/bodies/$host.json") | $(figure "$service" rps) | $(figure "$nginx" rps) \
| ${comparison[0]} | ≥ $floor | $(latencies "$service") | $(latencies "$nginx") | ${comparison[1]} | $(mebibytes "$peak") \
| $(figure "$service" errors) / $(figure "$nginx" errors) |")
}

# How many shares of the hot coin were sold: its stock started at 2147483647.
hot_coin_sales() {
  curl -fsS "http://127.0.0.1:$service_port/list_coins" |
    sed -n 's/.*"HOT":{[^}]*"Amount":\([0-9-]*\).*/\1/p' | awk '{print 2147483647 - $1}'
}

# The number of coins that the service on a port lists.
listed_coins() { curl -fsS "http://127.0.0.1:$1/list_coins" | grep -o '"Abrv"' | wc -l; }

# --- the file-system ceiling of creation ---------------------------------------

# One run of coin_file_ceiling on threads threads in a fresh directory on the
# markets' file system, on the servers' CPUs; prints its figures as a FIGURES line.
ceiling_run() {
  local threads="$1" dir="$run_dir/ceiling-$1-$2" line
  mkdir "$dir"
  line="$(taskset -c "$server_cpus" "$ceiling_probe" "$dir" "$threads" "$ceiling_seconds" "$kCeilingMaxFiles")" ||
    line="threads=$threads files=0 files_per_s=0 method=failed"
  rm -rf "$dir"
  echo "FIGURES $line"
}

# The coin files per second that the file system allows on one thread and on as
# many threads as the service runs, in turns round by round; keeps the row that
# sets creation beside them.
file_ceiling() {
  local service_threads round one=() many=()
  service_threads="$(status_field "$market_pid" Threads)"
  for round in $(seq 0 $((rounds - 1))); do
    one+=("$(ceiling_run 1 "$round")")
    many+=("$(ceiling_run "$service_threads" "$round")")
  done
  local ceiling_one ceiling_many ratio
  ceiling_one="$(median_figure files_per_s "${one[@]}")"
  ceiling_many="$(median_figure files_per_s "${many[@]}")"
  ratio="$(awk -v rps="$last_service_rps" -v ceiling="$ceiling_one" 'BEGIN {printf "%.2f", (ceiling > 0 ? rps / ceiling : 0)}')"
  table_rows+=("| S4 ceiling: the same coin files written directly, 1 / $service_threads threads \
| $(stat -c %s "$run_dir/market/_SMPL_") (file) | — | $ceiling_one / $ceiling_many files/s | $ratio (S4 / 1 thread) | — | — | — | — | — | — |")
  local method
  case "$(figure "${one[0]}" method)" in
    unnamed) method="unnamed files (O_TMPFILE) linked into place" ;;
    named) method="named temporary files renamed into place, unnamed files not being offered here" ;;
    *) method="nothing: the ceiling's probe failed" ;;
  esac
  check_notes+=("S4 ceiling: $kCeilingMaxFiles files at most per run, written as $method, as the service does.")
}

# --- the mixed market (S8) -----------------------------------------------------------

# A market of 10,000 coin files with the hot coin and 100 users; sets mixed_pid.
start_mixed_market() {
  local market="$run_dir/market-mixed" urls=()
  mkdir -p "$market"
  write_coin_files "$market" "$kListingCoins" K 4
  start_service "$market" "$mixed_port" "$run_dir/service-mixed.out"
  mixed_pid=$service_pid
  service_pid=${market_pid:-}
  mapfile -t urls < <(trading_seed_urls "http://127.0.0.1:$mixed_port")
  curl_each "${urls[@]}"
}

# One phase of one round: the buyers alone, or the buyers with the listers and
# the creators started at the same moment; their logs are named after both.
mixed_phase() {
  local phase="$1" round="$2" base="http://127.0.0.1:$mixed_port" logs="$run_dir/wrk-s8-$1-$2" pids=() pid
  start_wrk "$buyer_cpus" "$buyer_threads" "$kMixedBuyers" s8 "$base/buy" buy.lua "$logs-buyers.log" HOT "$kPassword"
  pids+=("$wrk_pid")
  if [ "$phase" = mixed ]; then
    start_wrk "$lister_cpus" "$lister_threads" "$kMixedListers" s8 "$base/list_coins" report.lua "$logs-listers.log"
    pids+=("$wrk_pid")
    start_wrk "$creator_cpus" "$creator_threads" "$kMixedCreators" s8 "$base/create" create_remove.lua \
      "$logs-creators.log" "$kCreateQuery" "$round"
    pids+=("$wrk_pid")
  fi
  for pid in "${pids[@]}"; do await_process "$pid"; done
}

# Purchases alone, then beside listings of the large market and creations, in
# turns round by round; keeps the rows of the mixed-market table.
run_mixed_market() {
  start_mixed_market
  local coins_before round alone=() mixed=() listers=() creators=()
  coins_before="$(listed_coins "$mixed_port")"
  for round in $(seq 0 $((rounds - 1))); do
    mixed_phase alone "$round"
    alone+=("$(figures_in "$run_dir/wrk-s8-alone-$round-buyers.log")")
    mixed_phase mixed "$round"
    mixed+=("$(figures_in "$run_dir/wrk-s8-mixed-$round-buyers.log")")
    listers+=("$(figures_in "$run_dir/wrk-s8-mixed-$round-listers.log")")
    creators+=("$(figures_in "$run_dir/wrk-s8-mixed-$round-creators.log")")
  done
  check_notes+=("S8: the market held $(listed_coins "$mixed_port") coins after its last mixed phase ($coins_before before the first).")
  stop_process "$mixed_pid"
  local buyers_alone buyers_mixed listings creations comparison
  buyers_alone="$(combine_runs "${alone[@]}")"
  buyers_mixed="$(combine_runs "${mixed[@]}")"
  listings="$(combine_runs "${listers[@]}")"
  creations="$(combine_runs "${creators[@]}")"
  read -r -a comparison <<<"$(compare_runs "$buyers_mixed" "$buyers_alone")"
  mixed_rows=(
    "| $kMixedBuyers buyers alone | $(figure "$buyers_alone" rps) | $(latencies "$buyers_alone") | — | — | $(figure "$buyers_alone" errors) |"
    "| $kMixedBuyers buyers, $kMixedListers listing $kListingCoins coins, $kMixedCreators creating \
| $(figure "$buyers_mixed" rps) | $(latencies "$buyers_mixed") | $(figure "$listings" rps) | $(figure "$creations" rps) \
| $(figure "$buyers_mixed" errors) / $(figure "$listings" errors) / $(figure "$creations" errors) |"
    "| Mixed / alone | ${comparison[0]} | p99 × ${comparison[1]} | | | |"
  )
}

run_scenarios() {
  scenario "S1 /list_coins, 10 coins" s1 "$service_port" "$market_pid" /list_coins report.lua 0.8
  scenario "S2 /view_coin" s2 "$service_port" "$market_pid" "$view_path" report.lua 0.8
  local sold_before sold_after
  sold_before="$(hot_coin_sales)"
  scenario "S3 /buy, 100 users in turn" s3 "$service_port" "$market_pid" /buy buy.lua 0.6 HOT "$kPassword"
  sold_after="$(hot_coin_sales)"
  if wanted S3; then check_notes+=("S3: $((sold_after - sold_before)) shares sold for $last_service_requests purchase requests."); fi
  local coins_before coins_after
  coins_before="$(listed_coins "$service_port")"
  scenario "S4 /create, unique abbreviations" s4 "$service_port" "$market_pid" /create create.lua 0.25 "$kCreateQuery" @ROUND@
  coins_after="$(listed_coins "$service_port")"
  if wanted S4; then
    check_notes+=("S4: $((coins_after - coins_before)) coins created for $last_service_requests creation requests.")
    file_ceiling
  fi
  scenario "S5 /list_coins, $kListingCoins coins" s5 "$listing_port" "$listing_pid" /list_coins report.lua 0.1
  scenario "S6 /view_coin, new connection each" s6 "$service_port" "$market_pid" "$view_path" close.lua 0.8
}

# Time from exec to the start line over 100,000 coin files, and the memory after it.
measure_startup() {
  local market="$run_dir/market-startup" fifo="$run_dir/startup.fifo" line started ended out
  mkdir -p "$market"
  write_coin_files "$market" "$kStartupCoins" C 5
  mkfifo "$fifo"
  started=${EPOCHREALTIME/./}
  (cd "$market" && exec taskset -c "$server_cpus" "$binary" "$startup_port") >"$fifo" 2>/dev/null &
  local pid=$!
  started "$pid"
  exec {out}<"$fifo"
  while IFS= read -r -t 60 -u "$out" line; do
    [[ $line == "Starting server now on port"* ]] && break
  done
  ended=${EPOCHREALTIME/./}
  wait_until_answering "http://127.0.0.1:$startup_port/view_coin"
  startup_ms="$(awk -v us=$((ended - started)) 'BEGIN {printf "%.0f", us / 1000}')"
  startup_rss="$(status_field "$pid" VmRSS)"
  startup_hwm="$(status_field "$pid" VmHWM)"
  stop_process "$pid"
  exec {out}<&-
}

measure_idle_connections() {
  local figures
  figures="$(taskset -c "$wrk_cpus" "$idle_probe" "$service_port" "$service_pid" "$kIdleConnections" "$view_path")"
  idle_open="$(figure " $figures" connections)"
  idle_answered="$(figure " $figures" answered)"
  local before after
  before="$(figure " $figures" rss_before_kib)"
  after="$(figure " $figures" rss_after_kib)"
  idle_cost_kib=$((after - before))
  idle_per_connection="$(awk -v kib="$idle_cost_kib" -v n="$idle_open" 'BEGIN {printf "%.1f", (n > 0 ? kib * 1024 / n : 0)}')"
}

# --- report --------------------------------------------------------------------

header_bytes() { curl -fsS -D - -o /dev/null -H "Host: $2" "http://127.0.0.1:$1$3" | wc -c; }

print_report() {
  if [ ${#table_rows[@]} -gt 0 ]; then print_load_table; fi
  if wanted S8; then print_mixed_table; fi
  if wanted S7; then
    echo "- S7 start-up over $kStartupCoins coin files: start line after $startup_ms ms; VmRSS $(mebibytes "$startup_rss") MiB after start-up (peak $(mebibytes "$startup_hwm") MiB)."
  fi
  if [ -z "$only" ]; then
    echo "- $idle_open idle keep-alive connections ($idle_answered answered once each): VmRSS +$(mebibytes "$idle_cost_kib") MiB, $idle_per_connection bytes per connection."
    echo "- Answer header bytes for S2: service $service_header_bytes, nginx $nginx_header_bytes."
  fi
  if [ ${#check_notes[@]} -gt 0 ]; then printf -- '- %s\n' "${check_notes[@]}"; fi
}

print_load_table() {
  echo "## Load benchmarks ($mode run: $rounds × $duration per server and scenario, $kConnections connections, keep-alive)"
  echo
  echo "Servers on CPUs $server_cpus (nginx workers: $server_cpu_count), wrk on CPUs $wrk_cpus ($wrk_threads threads);" \
    "coin files on $(stat -f -c %T "$run_dir")."
  echo
  echo "| Scenario | Body bytes | Service req/s | nginx req/s | Ratio | Floor | Service p50 / p99 ms | nginx p50 / p99 ms | p99 × nginx | Service VmHWM MiB | Errors (service / nginx) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${table_rows[@]}"
  echo
  echo "nginx answers $(IFS=,; echo "${memory_bodies[*]}") from memory and $(IFS=,; echo "${file_bodies[*]:-nothing}") from a file."
  echo
}

print_mixed_table() {
  echo "### S8 mixed market ($rounds × $duration per phase; buyers on CPUs $buyer_cpus, listers on $lister_cpus, creators on $creator_cpus)"
  echo
  echo "| Phase | Buyers req/s | Buyers p50 / p99 ms | Listings/s | Creations and removals/s | Errors (buyers / listers / creators) |"
  echo "|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${mixed_rows[@]}"
  echo
}

# The micro-benchmarks, on one of the servers' CPUs, median of three repetitions.
micro_report() {
  echo
  echo "## Micro-benchmarks (median of 3)"
  echo
  echo '```'
  taskset -c "${server_cpus%%,*}" "$micro_benchmarks" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(-|Benchmark|BM_.*_median)'
  echo '```'
}

main() {
  if [ -z "${CORVANE_BENCH_PRIVATE_NET:-}" ]; then build; fi
  enter_private_network "$@"
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  ulimit -n "$(ulimit -Hn)"
  run_dir="$(mktemp -d -p "$(market_parent)")"
  split_cpus
  choose_ports
  if wanted S1 S2 S3 S4 S5 S6; then
    start_markets
    capture_bodies
    start_nginx
    service_header_bytes="$(header_bytes "$service_port" s2 "$view_path")"
    nginx_header_bytes="$(header_bytes "$nginx_port" s2 "$view_path")"
    run_scenarios
    stop_process "$listing_pid"
    stop_process "$nginx_pid"
  fi
  if wanted S8; then run_mixed_market; fi
  if [ -z "$only" ]; then measure_idle_connections; fi
  if wanted S7; then measure_startup; fi
  mkdir -p "$bench_dir/results"
  {
    print_report
    if [ "$mode" = full ] && [ -z "$only" ]; then micro_report; fi
  } | tee "$bench_dir/results/latest.md"
}

main "$@"
