#!/usr/bin/env bash
# A newcomer under a crowd, in one run: CONNECTIONS idle keep-alive connections from ADDRESSES
# loopback addresses held open against this build's server, a previous build's and nginx
# (serving the same Top 10 bytes as a static file), one after the other, each pinned to
# SERVER_CPUS; bench/server/many_addresses.py measures the newcomer's Top 10 latency on fresh
# connections before and with the crowd, and the server's resident memory per open connection.
#
#   bash bench/server/flood_bench.sh [BUILD_DIR [PREVIOUS_BUILD_DIR]]     (default build/test)
#   CONNECTIONS=12000 ADDRESSES=249 REQUESTS=2000 ROUNDS=1 SERVER_CPUS=0,1
#   MAX_CONNECTIONS=4096 MAX_PER_ADDRESS=32 (the servers' defaults: most of the crowd is then
#   refused or makes room; raise both above the crowd to measure memory per connection)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
build=${1:-$root/build/test}
previous=${2:-}
server_bin=$build/src/server/talo-zezez-server
prev_bin=${previous:+$previous/src/server/talo-zezez-server}
[ -x "$server_bin" ] || { echo "flood_bench: build talo-zezez-server first ($server_bin)" >&2; exit 1; }
connections=${CONNECTIONS:-12000}
addresses=${ADDRESSES:-249}
requests=${REQUESTS:-2000}
rounds=${ROUNDS:-1}
server_cpus=${SERVER_CPUS:-0,1}
max_connections=${MAX_CONNECTIONS:-4096}
max_per_address=${MAX_PER_ADDRESS:-32}
threads=$(( $(echo "$server_cpus" | tr ',' '\n' | wc -l) ))
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/talo-flood-bench.XXXXXX)
chmod 755 "$work"
pid=
# One server at a time, in `pid`.
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Ready when the Top 10 answers.
top10='/Talo-zezez/Highscore.php?from=1&to=11'

# Ten scores, so that the Top 10 has its usual size.
python3 - "$work/seed.sql" <<'PY'
import sys
open(sys.argv[1], "w").write("".join("INSERT INTO scores (points, name) VALUES (%d, 'Spieler%d');\n" % (1000 - i, i) for i in range(10)))
PY

start() { # NAME BINARY PORT: sets pid
  cp "$work/seeded.sqlite" "$work/$1.sqlite"
  taskset -c "$server_cpus" "$2" --listen 127.0.0.1 --port "$3" --db "$work/$1.sqlite" --quiet \
    --threads "$threads" --admin-socket none --max-connections "$max_connections" \
    --max-per-address "$max_per_address" --request-timeout 600 2>/dev/null &
  pid=$!
  wait_port "$3" 300 "$top10"
}

# The database: created by a first start, then filled.
port=$(free_port)
"$server_bin" --listen 127.0.0.1 --port "$port" --db "$work/seeded.sqlite" --quiet --admin-socket none 2>/dev/null &
pid=$!
wait_port "$port" 300 "$top10"
kill "$pid"; wait "$pid" 2>/dev/null || true
python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(open(sys.argv[2]).read()); c.commit()' \
  "$work/seeded.sqlite" "$work/seed.sql"
start ours "$server_bin" "$port"
mkdir -p "$work/www/Talo-zezez"
python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' \
  "http://127.0.0.1:$port/Talo-zezez/Highscore.php?from=1&to=11" >"$work/www/Talo-zezez/Highscore.php"
kill "$pid"; wait "$pid" 2>/dev/null || true
pid=

run_one() {
  local name=$1 bin=${2:-} port
  port=$(free_port)
  if [ "$name" = nginx ]; then
    cat >"$work/nginx.conf" <<CONF
master_process off;
worker_rlimit_nofile $((connections + 1000));
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections $((connections + 1000)); }
http {
  access_log off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  keepalive_timeout 600s;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$port; root $work/www; default_type text/plain; }
}
CONF
    taskset -c "$server_cpus" nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>/dev/null &
    pid=$!
    wait_port "$port" 300 "$top10"
  else
    start "$name" "$bin" "$port"
  fi
  echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))"
  python3 "$root/bench/server/many_addresses.py" "$port" "$pid" "$connections" "$addresses" "$requests"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  pid=
}

for r in $(seq "$rounds"); do
  echo "-- round $r"
  run_one ours "$server_bin"
  [ -z "$prev_bin" ] || run_one previous "$prev_bin"
  run_one nginx
done
