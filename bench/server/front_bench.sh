#!/usr/bin/env bash
# The HTTP front against its floor, in one run: this build's server, a previous build's and
# nginx serving the very same bytes as static files, each pinned to the same SERVER_CPUS with
# as many threads (nginx: worker processes), loaded by wrk pinned to WRK_CPUS. ROUNDS rounds,
# each measuring the Top 10 (?from=1&to=11) and the whole list download (?from=1): every peer
# in turn for one second, SLICES times over, so that what else the machine runs falls on all
# of them alike. Besides the rate, each server's CPU time (all its threads, or nginx's
# workers) per request: the figure a busy machine moves least. When wrk's own cores are the
# limit (the list moves 19 KB a request), only the CPU figure tells the servers apart. Then user-space instructions per Top 10 under callgrind (one thread each, the
# difference between two request counts, so that start-up cancels out), for this build and
# nginx. Everything listens on 127.0.0.1 only; both servers write their access log to
# /dev/null, as nginx does here.
#
#   bash bench/server/front_bench.sh [BUILD_DIR [PREVIOUS_BUILD_DIR]]   (default build/test)
#   ROUNDS=3 SLICES=5 CONNECTIONS=32 SERVER_CPUS=0,1 WRK_CPUS=2,3 CALLGRIND=1
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
build=${1:-$root/build/test}
previous=${2:-}
server_bin=$build/src/server/talo-zezez-server
prev_bin=${previous:+$previous/src/server/talo-zezez-server}
[ -x "$server_bin" ] || { echo "front_bench: build talo-zezez-server first ($server_bin)" >&2; exit 1; }
[ -z "$prev_bin" ] || [ -x "$prev_bin" ] || { echo "front_bench: no server in $previous" >&2; exit 1; }
for tool in wrk nginx taskset; do
  command -v "$tool" >/dev/null || { echo "front_bench: $tool is missing" >&2; exit 1; }
done

rounds=${ROUNDS:-3}
slices=${SLICES:-5}
connections=${CONNECTIONS:-32}
server_cpus=${SERVER_CPUS:-0,1}
wrk_cpus=${WRK_CPUS:-2,3}
threads=$(( $(echo "$server_cpus" | tr ',' '\n' | wc -l) ))
wrk_threads=$(( $(echo "$wrk_cpus" | tr ',' '\n' | wc -l) ))

work=$(mktemp -d /tmp/talo-front-bench.XXXXXX)
chmod 755 "$work"
fetch() { python3 -c 'import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())' "$1"; }

# 1,000 scores, written into the file a first start of the server created.
seed_db() {
  local db=$1 port
  port=$(free_port)
  "$server_bin" --listen 127.0.0.1 --port "$port" --db "$db" --quiet --admin-socket none \
    2>"$work/seed.log" &
  local pid=$!
  wait_port "$port" 300
  kill "$pid"; wait "$pid" 2>/dev/null || true
  python3 - "$db" <<'PY'
import random, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
rnd = random.Random(7)
con.executemany("INSERT INTO scores (points, name) VALUES (?, ?)",
                ((rnd.randrange(100000), "Spielerin%d" % i) for i in range(1000)))
con.commit()
PY
}

# start_server NAME BINARY DB: pinned, with the limits per address out of the way (every
# client here is 127.0.0.1); sets port[NAME].
declare -A port
start_server() {
  local name=$1 bin=$2 db=$3
  port[$name]=$(free_port)
  taskset -c "$server_cpus" "$bin" --listen 127.0.0.1 --port "${port[$name]}" --db "$db" \
    --threads "$threads" --max-per-address 100000 --submissions-per-minute 100000000 \
    --admin-socket none 2>/dev/null &
  pids+=($!)
  server_pid[$name]=$!
  wait_port "${port[$name]}" 300
}
declare -A server_pid

seed_db "$work/scores.sqlite"
cp "$work/scores.sqlite" "$work/previous.sqlite"
start_server ours "$server_bin" "$work/scores.sqlite"
[ -z "$prev_bin" ] || start_server previous "$prev_bin" "$work/previous.sqlite"

mkdir -p "$work/www"
fetch "http://127.0.0.1:${port[ours]}/Talo-zezez/Highscore.php?from=1&to=11" >"$work/www/top10.txt"
fetch "http://127.0.0.1:${port[ours]}/Talo-zezez/Highscore.php?from=1" >"$work/www/list.txt"
port[nginx]=$(free_port)
nginx_conf() {
  cat <<CONF
worker_processes $1;
pid $work/nginx-$2.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log /dev/null;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$3;
    root $work/www;
    default_type text/plain;
  }
}
CONF
}
nginx_conf "$threads" bench "${port[nginx]}" >"$work/nginx.conf"
taskset -c "$server_cpus" nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>/dev/null &
pids+=($!)
nginx_master=$!
wait_port "${port[nginx]}" 300
nginx_workers=$(pgrep -P "$nginx_master" | tr '\n' ' ')
# Busy and total time of wrk's cores so far (USER_HZ ticks): "busy total".
wrk_cores() {
  awk -v list=",$wrk_cpus," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") {
      t = 0; for (i = 2; i <= 9; i++) t += $i; busy += t - $5 - $6; total += t }
    END { print busy, total }' /proc/stat
}
peer_cpu() {
  if [ "$1" = nginx ]; then
    local t=0 w
    for w in $nginx_workers; do t=$((t + $(cpu_ns "$w"))); done
    echo "$t"
  else
    cpu_ns "${server_pid[$1]}"
  fi
}

url() {
  case "$1:$2" in
    nginx:top) echo "http://127.0.0.1:${port[nginx]}/top10.txt" ;;
    nginx:list) echo "http://127.0.0.1:${port[nginx]}/list.txt" ;;
    *:top) echo "http://127.0.0.1:${port[$1]}/Talo-zezez/Highscore.php?from=1&to=11" ;;
    *:list) echo "http://127.0.0.1:${port[$1]}/Talo-zezez/Highscore.php?from=1" ;;
  esac
}
# Each peer's answer is the same bytes: the comparison is fair only then.
for what in top list; do
  fetch "$(url ours $what)" >"$work/a"
  fetch "$(url nginx $what)" >"$work/b"
  cmp -s "$work/a" "$work/b" || { echo "front_bench: nginx serves other bytes for $what" >&2; exit 1; }
done

peers=(ours nginx)
[ -z "$prev_bin" ] || peers=(ours previous nginx)
declare -A rate cpu requests elapsed cpu_spent wrk_busy wrk_total busy
echo "front_bench: load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for r in $(seq "$rounds"); do
  for what in top list; do
    for peer in "${peers[@]}"; do
      requests[$peer]=0; elapsed[$peer]=0; cpu_spent[$peer]=0; wrk_busy[$peer]=0; wrk_total[$peer]=0
    done
    for s in $(seq "$slices"); do
      for peer in "${peers[@]}"; do
        before=$(peer_cpu "$peer")
        read -r b0 t0 < <(wrk_cores)
        out=$(taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c "$connections" -d 1s "$(url "$peer" "$what")")
        cpu_spent[$peer]=$(( cpu_spent[$peer] + $(peer_cpu "$peer") - before ))
        read -r b1 t1 < <(wrk_cores)
        wrk_busy[$peer]=$(( wrk_busy[$peer] + b1 - b0 )); wrk_total[$peer]=$(( wrk_total[$peer] + t1 - t0 ))
        if echo "$out" | grep -q "Non-2xx\|Socket errors"; then
          echo "front_bench: errors from $peer $what: $out" >&2
        fi
        # "N requests in 1.00s, ..."
        read -r n secs < <(echo "$out" | awk '/requests in/ {sub(/s,$/, "", $4); print $1, $4}')
        requests[$peer]=$(( requests[$peer] + n ))
        elapsed[$peer]=$(awk -v a="${elapsed[$peer]}" -v b="$secs" 'BEGIN { print a + b }')
      done
    done
    for peer in "${peers[@]}"; do
      rate[$r:$what:$peer]=$(awk -v n="${requests[$peer]}" -v s="${elapsed[$peer]}" 'BEGIN { printf "%.0f", n / s }')
      cpu[$r:$what:$peer]=$(awk -v c="${cpu_spent[$peer]}" -v n="${requests[$peer]}" 'BEGIN { printf "%.2f", c / n / 1000 }')
      busy[$r:$what:$peer]=$(awk -v b="${wrk_busy[$peer]}" -v t="${wrk_total[$peer]}" 'BEGIN { printf "%.0f", t ? 100 * b / t : 0 }')
    done
  done
  echo "front_bench: round $r done, load $(cut -d' ' -f1 /proc/loadavg)" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "Requests per second (the server's CPU per request; how busy wrk's cores were), wrk -t$wrk_threads -c$connections" \
  "on cpus $wrk_cpus, $slices one-second turns a peer a round;" \
  "servers on cpus $server_cpus with $threads threads (nginx: $threads workers); load after: $load_after"
for what in top list; do
  label=$([ $what = top ] && echo "Top 10 (?from=1&to=11)" || echo "list download (?from=1, 1,000 scores)")
  echo "  $label"
  for r in $(seq "$rounds"); do
    line="    round $r:"
    for peer in "${peers[@]}"; do
      line+=" $peer ${rate[$r:$what:$peer]} (${cpu[$r:$what:$peer]} us, wrk's cores ${busy[$r:$what:$peer]} % busy)"
    done
    line+="; ours / nginx $(ratio "${rate[$r:$what:ours]}" "${rate[$r:$what:nginx]}")"
    line+=", CPU a request nginx / ours $(ratio "${cpu[$r:$what:nginx]}" "${cpu[$r:$what:ours]}")"
    [ -z "$prev_bin" ] || line+=", ours / previous $(ratio "${rate[$r:$what:ours]}" "${rate[$r:$what:previous]}")"
    echo "$line"
  done
done

[ "${CALLGRIND:-1}" = 1 ] || exit 0
command -v valgrind >/dev/null || { echo "front_bench: valgrind is missing: no instruction counts" >&2; exit 0; }

# Sends N Top 10 requests over one keep-alive connection, one after the other.
client() {
  python3 - "$1" "$2" "$3" <<'PY'
import socket, sys
port, path, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
req = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode()
buf = b""
for _ in range(n):
    s.sendall(req)
    while True:
        end = buf.find(b"\r\n\r\n")
        if end >= 0:
            head = buf[:end].decode("latin-1")
            length = int([l.split(":")[1] for l in head.split("\r\n") if l.lower().startswith("content-length:")][0])
            if len(buf) >= end + 4 + length:
                buf = buf[end + 4 + length:]
                break
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("connection closed")
        buf += chunk
s.close()
PY
}
# Total user-space instructions of one server process serving N requests.
instructions() {
  local kind=$1 n=$2 p out
  p=$(free_port)
  out=$work/cg-$kind-$n.out
  if [ "$kind" = ours ]; then
    valgrind --tool=callgrind --callgrind-out-file="$out" "$server_bin" --listen 127.0.0.1 \
      --port "$p" --db "$work/scores.sqlite" --threads 1 --admin-socket none \
      --max-per-address 100000 2>/dev/null &
  else
    nginx_conf 1 "cg$n" "$p" | sed 's/^worker_processes 1;/master_process off;/' >"$work/nginx-cg.conf"
    valgrind --tool=callgrind --callgrind-out-file="$out" nginx -p "$work" -c "$work/nginx-cg.conf" \
      -g 'daemon off;' 2>/dev/null &
  fi
  local pid=$!
  wait_port "$p" 300 >/dev/null
  local path=/Talo-zezez/Highscore.php?from=1\&to=11
  [ "$kind" = ours ] || path=/top10.txt
  client "$p" "$path" "$n"
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$kind" = ours ] || kill "$(cat "$work/nginx-cg$n.pid" 2>/dev/null)" 2>/dev/null || true
  awk '/^summary:/ {print $2}' "$out"
}
few=${FEW:-1000}
many=${MANY:-5000}
declare -A per
for kind in ours nginx; do
  a=$(instructions "$kind" "$few")
  b=$(instructions "$kind" "$many")
  per[$kind]=$(awk -v a="$a" -v b="$b" -v n=$((many - few)) 'BEGIN { printf "%.0f", (b - a) / n }')
done
echo "User-space instructions per Top 10 (callgrind, one thread, ($many - $few requests)):" \
  "ours ${per[ours]}, nginx ${per[nginx]}: $(ratio "${per[ours]}" "${per[nginx]}") x nginx"
