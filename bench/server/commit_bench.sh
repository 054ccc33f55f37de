#!/usr/bin/env bash
# Durable submissions against their floor, in one run: perfect group commit would answer
# CLIENTS submissions per (fdatasync + loopback round trip), both measured here on the same
# disk and machine; the server (and, given a second build, the previous one) is measured in
# turns with it at 8, 32 and 128 clients. Every submission is a different score (a repeat
# would be answered without a write). SQLite, on the disk the build lives on.
#
#   bash bench/server/commit_bench.sh [BUILD_DIR [OLD_BUILD_DIR]]
#   RUNS=3 DURATION=2s CLIENTS="8 32 128" THREADS=2 bash bench/server/commit_bench.sh build/test
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
build=${1:-$root/build/test}
old=${2:-}
runs=${RUNS:-3}
duration=${DURATION:-2s}
clients=${CLIENTS:-8 32 128}
threads=${THREADS:-2} # the server's network threads
command -v wrk >/dev/null || { echo "commit_bench: wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }
key_text=$(sed -n 's/^TALO_SCORE_KEY:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$key_text" ] || { echo "commit_bench: no TALO_SCORE_KEY in $build/CMakeCache.txt" >&2; exit 1; }

# On the build's disk, not in a memory file system: the flush is what is measured.
work=$(mktemp -d "$build/commit-bench.XXXXXX")
# Distinct submissions with their keys, one request line each, for wrk to step through.
count=${SUBMISSIONS:-400000}
echo "commit_bench: $count distinct submissions ..." >&2
perl -e '
  my ($n, $key) = @ARGV;
  my $salt = substr($key, 0, 2);
  for my $i (1 .. $n) {
    my ($points, $name) = ($i % 100000, "B$i");
    print "/Talo-zezez/Highscore.php?Points=$points&Name=$name&Key=", crypt("$points$name", $salt), "\n";
  }' "$count" "$key_text" >"$work/paths.txt"
cat >"$work/submit.lua" <<LUA
local paths, n, i, wrapped = {}, 0, 0, 0
for line in io.lines("$work/paths.txt") do n = n + 1; paths[n] = line end
request = function()
  i = i + 1
  if i > n then i = 1; wrapped = wrapped + 1 end
  return wrk.format("GET", paths[i])
end
done = function() if wrapped > 0 then io.stderr:write("commit_bench: submissions ran out\n") end end
LUA

# The floor's two parts: the median fdatasync of a small append in the same folder (measured
# again before each round, the disk being shared), and the median round trip of a Top 10 on one
# loopback connection to the server itself.
fsync_us() {
  python3 - "$work/flush.bin" <<'PY'
import os, statistics, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
took = []
for _ in range(500):
    os.write(fd, b"x" * 200)
    t = time.perf_counter_ns()
    os.fdatasync(fd)
    took.append(time.perf_counter_ns() - t)
print("%.1f" % (statistics.median(took) / 1000))
PY
}

start_server() {
  local bin=$1 db=$2
  server_port=$(free_port)
  "$bin" --listen 127.0.0.1 --port "$server_port" --db "$db" --threads "$threads" \
    --max-per-address 100000 --submissions-per-minute 100000000 >/dev/null 2>"$db.log" &
  pids+=($!)
  wait_port "$server_port"
}
rate() { # BINARY CLIENTS: requests a second of one wrk run on a fresh database
  local db=$work/run-$RANDOM.sqlite out
  start_server "$1" "$db"
  out=$(wrk -t1 -c "$2" -d "$duration" -s "$work/submit.lua" "http://127.0.0.1:$server_port")
  stop_server
  rm -f "$db" "$db-wal" "$db-shm"
  if echo "$out" | grep -q "Non-2xx"; then echo "commit_bench: error answers" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/^Requests\/sec:/ {print $2}'
}
rtt_us() {
  local db=$work/rtt.sqlite out
  start_server "$1" "$db"
  out=$(wrk -t1 -c1 -d "$duration" "http://127.0.0.1:$server_port/Talo-zezez/Highscore.php?from=1&to=11")
  stop_server
  echo "$out" | awk '/^Requests\/sec:/ {printf "%.1f", 1000000 / $2}'
}

server=$build/src/server/talo-zezez-server
rtt=$(rtt_us "$server")
echo "commit_bench: loopback round trip ${rtt} us, $threads network threads (load $(cut -d' ' -f1-3 /proc/loadavg))"
for c in $clients; do
  new=() prev=() flush=()
  for _ in $(seq "$runs"); do
    flush+=("$(fsync_us)")
    new+=("$(rate "$server" "$c")")
    [ -n "$old" ] && prev+=("$(rate "$old/src/server/talo-zezez-server" "$c")")
  done
  f=$(printf '%s\n' "${flush[@]}" | median)
  floor=$(awk -v c="$c" -v f="$f" -v r="$rtt" 'BEGIN { printf "%.0f", c * 1000000 / (f + r) }')
  n=$(printf '%s\n' "${new[@]}" | median)
  line="clients $c: $n/s; fdatasync $f us, perfect group commit $floor/s, ratio $(awk -v a="$n" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
  if [ -n "$old" ]; then
    p=$(printf '%s\n' "${prev[@]}" | median)
    line="$line; previous build $p/s, ratio $(awk -v a="$n" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
  fi
  echo "commit_bench: $line"
done
