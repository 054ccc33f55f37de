#!/usr/bin/env bash
# The highscore server at size: seeds SCORES stored scores (default 10,000,000) into an SQLite
# file in one statement, then for each server binary given (two builds side by side: a
# "before" and an "after") reports, from a start on that file: the time until the Top 10 is
# answered, until a deep page is answered (the whole ranking loaded), the resident memory at
# rest and at its peak, and with wrk the Top 10, a deep page and durable submissions. The
# binaries take turns in every step, so both see the same machine. Loopback only.
#
#   bash bench/server/scale_test.sh [SERVER_BINARY...]   (default build/test's)
#   SCORES=1000000 RUNS=3 DURATION=3s CONNECTIONS=32 bash bench/server/scale_test.sh old new
# DB=FILE seeds FILE once and keeps it for the next run (SEED_ONLY=1: seed and stop). A server
# that keeps a ranking snapshot beside the file writes it at its clean stop: WARM=1 starts and
# stops each binary once, without submissions, before the measured runs and keeps the snapshot
# it wrote beside the seeded file (FILE.ranking.N for the Nth binary: builds of different snapshot
# versions each read their own), so that every measured start (on a fresh copy) finds one.
# Each run then also reads that snapshot file cold (dropped from the page cache first, with
# posix_fadvise once it is on the disk) and warm (again, from the cache), as the floor of a start.
# CACHE=cold drops the snapshot from the page cache before each start (as after a reboot);
# otherwise the copy leaves it cached. LOAD_ONLY=1 measures only the start, the memory and the
# stop (no wrk): the seeded file is then linked, not copied, since nothing is stored into it.
# SERVER_CPUS=10,11 pins the servers (taskset) to those cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=("$root/build/test/src/server/talo-zezez-server")
for b in "${bins[@]}"; do
  [ -x "$b" ] || { echo "scale_test: no server binary $b" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "scale_test: wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }

scores=${SCORES:-10000000}
runs=${RUNS:-3}
duration=${DURATION:-3s}
connections=${CONNECTIONS:-32}
key_text=${KEY_TEXT:-$(sed -n 's/^TALO_SCORE_KEY:[A-Z]*=//p' "$root/build/test/CMakeCache.txt" 2>/dev/null || true)}
[ -n "$key_text" ] || { echo "scale_test: set KEY_TEXT to the servers' score key text" >&2; exit 1; }

work=$(mktemp -d /tmp/talo-scale.XXXXXX)
server_pid=
# One server at a time, in `server_pid`.
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
submission() {
  local key
  key=$(perl -e 'print crypt($ARGV[0], substr($ARGV[1], 0, 2))' "$1$2" "$key_text")
  echo "?Points=$1&Name=$2&Key=$key"
}

# The schema as the server makes it, then the rows in one statement, the index built once after.
db=${DB:-$work/scores.sqlite}
seed() {
  if [ -n "${DB:-}" ] && [ -s "$db" ]; then
    echo "scale_test: using $db as seeded ($(du -m "$db" | cut -f1) MiB)" >&2
    return
  fi
  local port
  port=$(free_port)
  "${bins[-1]}" --listen 127.0.0.1 --port "$port" --db "$db" >/dev/null 2>&1 &
  server_pid=$!
  "$py" - "$port" <<'PY'
import sys, time, urllib.request
for _ in range(200):
    try:
        urllib.request.urlopen("http://127.0.0.1:%s/" % sys.argv[1], timeout=1); sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  local t0=$SECONDS
  "$py" - "$db" "$scores" <<'PY'
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.executescript("""PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; BEGIN; DROP INDEX scores_rank;
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %d)
INSERT INTO scores (points, name) SELECT abs(random()) %% 100000, 'Spieler' || x FROM c;
CREATE INDEX scores_rank ON scores (points DESC, id); COMMIT; PRAGMA journal_mode=WAL;""" % int(sys.argv[2]))
PY
  echo "scale_test: seeded $scores scores in $((SECONDS - t0)) s ($(du -m "$db" | cut -f1) MiB)" >&2
}

# Each start gets a fresh copy of the seeded file: the submissions of one run must not make the
# next binary's list longer than the one before it.
# A ranking snapshot of the seeded file (written by a warm start, see WARM) goes with it.
# fresh_copy N: the Nth binary's.
fresh_copy() {
  run_db=$work/run.sqlite
  rm -f "$run_db" "$run_db-wal" "$run_db-shm" "$run_db.ranking"
  if [ -n "${LOAD_ONLY:-}" ] && [ ! -f "$db-wal" ]; then
    ln "$db" "$run_db"
  else
    cp "$db" "$run_db"
    [ ! -f "$db-wal" ] || cp "$db-wal" "$run_db-wal"
  fi
  [ ! -f "$db.ranking.$1" ] || cp "$db.ranking.$1" "$run_db.ranking"
}

# read_floor FILE: "COLD_S WARM_S" reading FILE in blocks of 1 MiB, first after dropping it from
# the page cache (its pages written to the disk first, so that they can be dropped), then again.
# Leaves it dropped when CACHE=cold.
read_floor() {
  "$py" - "$1" "${CACHE:-}" <<'PY'
import os, sys, time
path, cache = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_RDONLY)
os.fsync(fd)
def drop():
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
def timed():
    os.lseek(fd, 0, os.SEEK_SET)
    t0 = time.time()
    while os.read(fd, 1 << 20):
        pass
    return time.time() - t0
drop()
cold = timed()
warm = timed()
if cache == "cold":
    drop()
print("%.2f %.2f" % (cold, warm))
PY
}

# Starts a binary on a fresh copy of the seeded file (sets server_pid and port) and writes
# "FIRST_ANSWER_S LOADED_S" to $work/times: the deep page's answer marks the ranking loaded.
# Python starts the server itself, so that its own start is not in the measurement.
# start_timed BINARY N
start_timed() {
  fresh_copy "$2"
  floors=
  [ ! -f "$run_db.ranking" ] || floors=$(read_floor "$run_db.ranking")
  port=$(free_port)
  "$py" - "$port" "$scores" "$work" ${SERVER_CPUS:+taskset -c "$SERVER_CPUS"} "$1" --listen 127.0.0.1 --port "$port" --db "$run_db" --threads 1 \
    --max-per-address 100000 --submissions-per-minute 100000000 <<'PY' >"$work/started"
import subprocess, sys, time, urllib.error, urllib.request
port, n, work, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
base = "http://127.0.0.1:%s/Talo-zezez/Highscore.php" % port
t0 = time.time()
server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=open(work + "/server.log", "w"))
print(server.pid, flush=True)
unavailable = [0]
def answered(url):
    while time.time() - t0 < 600:
        try:
            with urllib.request.urlopen(url, timeout=600) as r:
                r.read()
                return time.time() - t0
        except urllib.error.HTTPError as e:
            # A deep page answers 503 once its wait for the load is over: ask again.
            if e.code != 503:
                sys.exit("scale_test: %s answered %d" % (url, e.code))
            unavailable[0] += 1
            time.sleep(0.05)
        except OSError:
            time.sleep(0.01)
    sys.exit("scale_test: no answer from " + url)
first = answered(base + "?from=1&to=11")
loaded = answered(base + "?from=%d&to=%d" % (n - 10, n))
with open(work + "/times", "w") as f:
    f.write("%.2f %.2f %d\n" % (first, loaded, unavailable[0]))
PY
  server_pid=$(cat "$work/started")
}

# Resident and peak resident memory of the server, in MiB: "RSS HWM".
memory() { awk '/^VmRSS:/ {r=$2} /^VmHWM:/ {h=$2} END {printf "%.1f %.1f", r/1024, h/1024}' "/proc/$server_pid/status"; }

# The server is Python's child, not this shell's: wait for it to be gone. Sets stopped_s (a
# server that keeps a snapshot writes it then).
stop_server() {
  local t0
  t0=$(date +%s%N)
  kill "$server_pid"
  while kill -0 "$server_pid" 2>/dev/null; do sleep 0.05; done
  server_pid=
  stopped_s=$(awk -v n="$(( $(date +%s%N) - t0 ))" 'BEGIN {printf "%.2f", n / 1e9}')
}

rate() {
  local out
  out=$(wrk --latency -t 1 -c "$connections" -d "$duration" "$1")
  if echo "$out" | grep -q "Non-2xx"; then
    echo "scale_test: error answers from $1" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$out" | awk '/^Requests\/sec:/ {print $2}'
}

seed
[ -z "${SEED_ONLY:-}" ] || exit 0
if [ -n "${WARM:-}" ]; then
  for i in "${!bins[@]}"; do
    echo "scale_test: warm start of ${bins[$i]} ..." >&2
    start_timed "${bins[$i]}" "$i"
    read -r f l u <"$work/times"
    echo "scale_test: warm start: answer ${f} s, loaded ${l} s, ${u} answers 503 before" >&2
    stop_server
    [ ! -f "$run_db.ranking" ] || cp "$run_db.ranking" "$db.ranking.$i"
  done
fi
declare -A first loaded rss hwm top deep submit stops cold warm
for i in "${!bins[@]}"; do
  for k in first loaded rss hwm top deep submit stops cold warm; do declare -n arr=$k; arr[$i]=""; done
done
for r in $(seq "$runs"); do
  for i in "${!bins[@]}"; do
    echo "scale_test: run $r, ${bins[$i]} ..." >&2
    start_timed "${bins[$i]}" "$i"
    read -r f l u <"$work/times"
    echo "scale_test: answer ${f} s, loaded ${l} s, ${u} answers 503 before${floors:+; the snapshot file read cold, warm: $floors s}" >&2
    grep -h "ranking snapshot" "$work/server.log" >&2 || true
    if [ -n "$floors" ]; then
      read -r c w <<<"$floors"
      cold[$i]+="$c "; warm[$i]+="$w "
    fi
    sleep 2 # at rest
    read -r m h <<<"$(memory)"
    t=0 d=0 s=0
    if [ -z "${LOAD_ONLY:-}" ]; then
      base="http://127.0.0.1:$port/Talo-zezez/Highscore.php"
      t=$(rate "$base?from=1&to=11")
      d=$(rate "$base?from=$((scores - 10))&to=$scores")
      s=$(rate "$base$(submission 4711 Lasttest)")
    fi
    stop_server
    stops[$i]+="$stopped_s "
    first[$i]+="$f "; loaded[$i]+="$l "; rss[$i]+="$m "; hwm[$i]+="$h "
    top[$i]+="$t "; deep[$i]+="$d "; submit[$i]+="$s "
  done
done

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
echo
echo "$scores stored scores (SQLite), medians of $runs starts; wrk -t1 -c$connections -d$duration, server --threads 1:"
printf '  %-16s %10s %10s %10s %10s %10s %10s %10s %10s\n' binary "answer s" "loaded s" "RSS MiB" "peak MiB" "Top10/s" "deep/s" "submit/s" "stop s"
for i in "${!bins[@]}"; do
  printf '  %-16s %10s %10s %10s %10s %10s %10s %10s %10s\n' "#$i" "$(med "${first[$i]}")" "$(med "${loaded[$i]}")" \
    "$(med "${rss[$i]}")" "$(med "${hwm[$i]}")" "$(med "${top[$i]}")" "$(med "${deep[$i]}")" "$(med "${submit[$i]}")" "$(med "${stops[$i]}")"
done
echo "  each start with its snapshot $([ "${CACHE:-}" = cold ] && echo "dropped from the page cache" || echo "in the page cache, as the copy left it")"
for i in "${!bins[@]}"; do
  [ -n "${cold[$i]}" ] || continue
  echo "  #$i: reading its snapshot ($(du -m "$db.ranking.$i" | cut -f1) MiB) cold $(med "${cold[$i]}") s, warm $(med "${warm[$i]}") s;" \
    "loaded / cold read $(ratio "$(med "${loaded[$i]}")" "$(med "${cold[$i]}")"), / warm read $(ratio "$(med "${loaded[$i]}")" "$(med "${warm[$i]}")")"
done
echo "  loaded, each start: $(for i in "${!bins[@]}"; do echo -n "#$i: ${loaded[$i]}; "; done)"
for i in "${!bins[@]}"; do
  echo "  #$i: ${bins[$i]}; deep page $(ratio "$(med "${deep[$i]}")" "$(med "${top[$i]}")") x its Top 10, submissions $(ratio "$(med "${submit[$i]}")" "$(med "${top[$i]}")") x"
done
if [ ${#bins[@]} -eq 2 ]; then
  echo "  #1 / #0: answer $(ratio "$(med "${first[1]}")" "$(med "${first[0]}")"), loaded $(ratio "$(med "${loaded[1]}")" "$(med "${loaded[0]}")"), RSS $(ratio "$(med "${rss[1]}")" "$(med "${rss[0]}")"), peak $(ratio "$(med "${hwm[1]}")" "$(med "${hwm[0]}")"), Top 10 $(ratio "$(med "${top[1]}")" "$(med "${top[0]}")"), deep $(ratio "$(med "${deep[1]}")" "$(med "${deep[0]}")"), submissions $(ratio "$(med "${submit[1]}")" "$(med "${submit[0]}")")"
fi
echo "  machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
