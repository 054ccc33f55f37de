#!/usr/bin/env bash
# Load test of the highscore server on loopback with wrk: requests per second for the list the
# game asks for after each game (?from=1 over a list of 1,000 scores) and for durable
# submissions (with p99), against the same server's Top 10, with SQLite and with PostgreSQL,
# and against nginx serving the same list as a static file. Then, with 1,000,000 stored
# scores: a page deep in the list against the Top 10, and the Top 10's p99 while 16 clients
# ask deep pages. Each figure is the median of RUNS runs of DURATION; everything listens on
# 127.0.0.1 only.
#
#   bash bench/server/load_test.sh [BUILD_DIR]     (default build/test)
#   RUNS=3 DURATION=3s CONNECTIONS=32 THREADS=1 bash bench/server/load_test.sh
#   DEEP=0 leaves out the 1,000,000 scores (for quick rounds comparing two builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
build=${1:-$root/build/test}
server_bin=$build/src/server/talo-zezez-server
[ -x "$server_bin" ] || { echo "load_test: build talo-zezez-server first ($server_bin)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "load_test: wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }

runs=${RUNS:-3}
duration=${DURATION:-3s}
connections=${CONNECTIONS:-32}
threads=${THREADS:-1} # wrk threads; the server gets as many, so both share the machine
# The key text the server under test was built with (it may differ from the default).
key_text=$(sed -n 's/^TALO_SCORE_KEY:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$key_text" ] || { echo "load_test: no TALO_SCORE_KEY in $build/CMakeCache.txt" >&2; exit 1; }

work=$(mktemp -d /tmp/talo-bench.XXXXXX)
chmod 755 "$work"
pg_state=$work/pg.state

# The query of a submission with its score key, as the game builds it (name of plain letters).
submission() {
  local points=$1 name=$2
  local key
  key=$(perl -e 'print crypt($ARGV[0], substr($ARGV[1], 0, 2))' "$points$name" "$key_text")
  echo "?Points=$points&Name=$name&Key=$key"
}
# Median requests/second of RUNS wrk runs against URL.
measure() {
  local url=$1 values=()
  for _ in $(seq "$runs"); do
    local out
    out=$(wrk -t "$threads" -c "$connections" -d "$duration" "$url")
    if echo "$out" | grep -q "Non-2xx"; then
      echo "load_test: error answers from $url" >&2
      echo "$out" >&2
      exit 1
    fi
    values+=("$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')")
  done
  printf '%s\n' "${values[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

# Two URLs measured in turns, RUNS times each, so that both see the same machine: "MED_A MED_B".
measure_pair() {
  local a=() b=()
  for _ in $(seq "$runs"); do
    a+=("$(RUNS=1 runs=1 measure "$1")")
    b+=("$(RUNS=1 runs=1 measure "$2")")
  done
  local mid='{v[NR]=$1} END {print v[int((NR+1)/2)]}'
  echo "$(printf '%s\n' "${a[@]}" | sort -g | awk "$mid") $(printf '%s\n' "${b[@]}" | sort -g | awk "$mid")"
}

# One wrk run with latencies: "RPS P99" (p99 in ms).
run_latency() {
  local url=$1 conns=$2 out
  out=$(wrk --latency -t "$threads" -c "$conns" -d "$duration" "$url")
  if echo "$out" | grep -q "Non-2xx"; then
    echo "load_test: error answers from $url" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')" \
    "$(echo "$out" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v*=1000} print v}')"
}

# Median requests/second and median p99 latency in ms of RUNS wrk runs: "RPS P99".
measure_latency() {
  local url=$1 conns=$2 rates=() p99s=() r
  for _ in $(seq "$runs"); do
    r=$(run_latency "$url" "$conns")
    rates+=("${r% *}")
    p99s+=("${r#* }")
  done
  local mid='{v[NR]=$1} END {print v[int((NR+1)/2)]}'
  echo "$(printf '%s\n' "${rates[@]}" | sort -g | awk "$mid") $(printf '%s\n' "${p99s[@]}" | sort -g | awk "$mid")"
}

# Two URLs in turns, RUNS times each, so that both see the same machine: medians
# "RPS_A P99_A RPS_B P99_B".
measure_latency_pair() {
  local a=() pa=() b=() pb=() r
  for _ in $(seq "$runs"); do
    r=$(run_latency "$1" "$3"); a+=("${r% *}"); pa+=("${r#* }")
    r=$(run_latency "$2" "$3"); b+=("${r% *}"); pb+=("${r#* }")
  done
  local mid='{v[NR]=$1} END {print v[int((NR+1)/2)]}' out=()
  for list in a pa b pb; do
    local -n l=$list
    out+=("$(printf '%s\n' "${l[@]}" | sort -g | awk "$mid")")
  done
  echo "${out[*]}"
}

# Sets server_port; not in a subshell, so that the server's process id is kept for cleanup.
# Every client here is one address: lift the limits per address out of the way.
start_server() {
  server_port=$(free_port)
  "$server_bin" --listen 127.0.0.1 --port "$server_port" --db "$1" --threads "$threads" \
    --max-per-address 100000 --submissions-per-minute 100000000 \
    >/dev/null 2>"$work/server-$server_port.log" &
  pids+=($!)
  wait_port "$server_port"
}

fetch() { python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' "$1" || tail -n 5 "$work/server-$server_port.log" >&2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# 1,000 scores (the game's list, about 20 KB) through the server's own submission path.
seed() {
  local port=$1
  for i in $(seq 1000); do
    echo "http://127.0.0.1:$port/Talo-zezez/Highscore.php$(submission $((i * 37 % 1000)) "Spielerin$i")"
  done | python3 -c '
import sys, urllib.request
for url in sys.stdin.read().split():
    body = urllib.request.urlopen(url).read()
    if body != b"TRUE":
        sys.exit("load_test: seeding failed: %r" % body)
' || { tail -n 5 "$work/server-$server_port.log" >&2; exit 1; }
}

declare -A rps p99
bench_backend() {
  local label=$1 db=$2 r
  start_server "$db"
  local port=$server_port
  seed "$port"
  local base="http://127.0.0.1:$port/Talo-zezez/Highscore.php"
  fetch "$base?from=1" >"$work/www/list-$label.txt"
  echo "load_test: $label list, in turns with nginx serving the same bytes ..." >&2
  r=$(measure_pair "$base?from=1" "http://127.0.0.1:$nginx_port/list-$label.txt")
  rps[$label-list]=${r% *}
  rps[$label-nginx]=${r#* }
  echo "load_test: $label Top 10 and durable submissions, in turns ..." >&2
  read -r rps[$label-top] p99[$label-top] rps[$label-submit] p99[$label-submit] \
    <<<"$(measure_latency_pair "$base?from=1&to=11" "$base$(submission 4711 Lasttest)" "$connections")"
  stop_server
}

# 1,000,000 scores written straight into the file the server created, then served.
bench_deep() {
  local db=$work/million.sqlite r
  start_server "$db"
  stop_server
  python3 - "$db" <<'PY'
import random, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
rnd = random.Random(1)
con.executemany("INSERT INTO scores (points, name) VALUES (?, ?)",
                ((rnd.randrange(100000), "Spieler%d" % i) for i in range(1000000)))
con.commit()
PY
  local t0=$(date +%s.%N)
  start_server "$db"
  local base="http://127.0.0.1:$server_port/Talo-zezez/Highscore.php"
  # The server answers before its whole ranking is loaded; a deep page waits for that.
  fetch "$base?from=990000&to=990010" >/dev/null
  load_seconds=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  echo "load_test: 1,000,000 scores: Top 10 and a deep page ..." >&2
  r=$(measure_latency "$base?from=1&to=11" "$connections"); rps[deep-top]=${r% *}; p99[deep-top]=${r#* }
  r=$(measure_latency "$base?from=990000&to=990010" "$connections"); rps[deep-page]=${r% *}; p99[deep-page]=${r#* }
  echo "load_test: 1,000,000 scores: Top 10 while 16 clients ask deep pages ..." >&2
  local secs=${duration%s}
  wrk -t 1 -c 16 -d "$((secs * runs + 2))s" "$base?from=990000&to=990010" >"$work/deep-load.txt" &
  local deep_pid=$!
  sleep 1
  r=$(measure_latency "$base?from=1&to=11" 4); rps[mixed-top]=${r% *}; p99[mixed-top]=${r#* }
  wait "$deep_pid"
  rps[mixed-deep]=$(awk '/^Requests\/sec:/ {print $2}' "$work/deep-load.txt")
  stop_server
}

mkdir -p "$work/www"
# nginx serves the very same list bytes as a static file: the yardstick.
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log /dev/null;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type text/plain;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 &
pids+=($!)
wait_port "$nginx_port"

bench_backend sqlite "$work/scores.sqlite"

PG_FIXTURE_FSYNC=on bash "$root/tests/server/pg_fixture.sh" start "$pg_state" >/dev/null
if [ "$(sed -n 1p "$pg_state")" = ok ]; then
  bench_backend postgres "pg:$(sed -n 2p "$pg_state")"
  cmp -s "$work/www/list-sqlite.txt" "$work/www/list-postgres.txt" \
    || echo "load_test: warning: the two databases listed different scores" >&2
else
  echo "load_test: PostgreSQL skipped: $(sed -n 1p "$pg_state")" >&2
fi

[ "${DEEP:-1}" = 0 ] || bench_deep

echo
echo "Requests per second, median of $runs runs of $duration, wrk -t$threads -c$connections, server --threads $threads:"
for label in sqlite postgres; do
  [ -n "${rps[$label-list]:-}" ] || continue
  printf '  %-38s %10s   (%s x nginx)\n' "$label, list ?from=1 (1,000 scores)" "${rps[$label-list]}" \
    "$(ratio "${rps[$label-list]}" "${rps[$label-nginx]}")"
  printf '  %-38s %10s\n' "nginx, the same bytes, in turns" "${rps[$label-nginx]}"
  printf '  %-38s %10s   (p99 %s ms)\n' "$label, Top 10 (?from=1&to=11)" "${rps[$label-top]}" \
    "${p99[$label-top]}"
  printf '  %-38s %10s   (%s x its Top 10; p99 %s ms)\n' "$label, durable submissions" \
    "${rps[$label-submit]}" "$(ratio "${rps[$label-submit]}" "${rps[$label-top]}")" \
    "${p99[$label-submit]}"
done
if [ -n "${rps[deep-top]:-}" ]; then
  echo "1,000,000 stored scores (SQLite; ranking loaded in ${load_seconds}s at start):"
  printf '  %-38s %10s   (p99 %s ms)\n' "Top 10" "${rps[deep-top]}" "${p99[deep-top]}"
  printf '  %-38s %10s   (%s x the Top 10; p99 %s ms)\n' "?from=990000&to=990010" "${rps[deep-page]}" \
    "$(ratio "${rps[deep-page]}" "${rps[deep-top]}")" "${p99[deep-page]}"
  printf '  %-38s %10s   (p99 %s ms; deep pages meanwhile %s/s)\n' \
    "Top 10, 4 clients, 16 on deep pages" "${rps[mixed-top]}" "${p99[mixed-top]}" "${rps[mixed-deep]}"
fi
if [ -n "${rps[postgres-list]:-}" ]; then
  printf '  postgres / sqlite: list %s, submissions %s\n' \
    "$(ratio "${rps[postgres-list]}" "${rps[sqlite-list]}")" \
    "$(ratio "${rps[postgres-submit]}" "${rps[sqlite-submit]}")"
fi
