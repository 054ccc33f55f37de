# Shell functions the server benchmarks share; sourced after `root` is set.

bench_name=$(basename "$0" .sh)
# The system's Python: a version manager's shim can take seconds to start on a busy machine.
py=python3
[ ! -x /usr/bin/python3 ] || py=/usr/bin/python3

# At exit: the servers in `pids` stop, then the PostgreSQL cluster in `pg_state` when a script
# started one, then the folder `work` goes.
pids=()
pg_state=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$pg_state" ] || bash "$root/tests/server/pg_fixture.sh" stop "$pg_state" >/dev/null 2>&1 || true
  rm -rf "${work:-}"
}
trap cleanup EXIT

free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT [TRIES [PATH]]: ready when an HTTP answer comes (any status), not merely when
# the port accepts; TRIES a tenth of a second apart.
wait_port() {
  "$py" - "$1" "${2:-100}" "${3:-/}" <<'PY' && return 0
import sys, time, urllib.error, urllib.request
for _ in range(int(sys.argv[2])):
    try:
        urllib.request.urlopen("http://127.0.0.1:%s%s" % (sys.argv[1], sys.argv[3]), timeout=1)
        sys.exit(0)
    except urllib.error.HTTPError:
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
  echo "$bench_name: nothing answers on port $1" >&2
  return 1
}
# Stops the server started last.
stop_server() {
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# CPU time of a process's threads so far, in nanoseconds ("%d" would stop at 2^31 in mawk).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}'; }
