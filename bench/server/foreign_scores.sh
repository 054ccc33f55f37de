#!/usr/bin/env bash
# What another instance's scores cost a server on a shared PostgreSQL database: one instance
# (the last binary given) takes RATE durable submissions a second for SECONDS; each listening
# instance (every binary given, all at once, so they see the same machine and the same
# notifications) is measured for the CPU time of all its threads (schedstat, nanoseconds)
# during that phase and during an idle phase of the same length; the difference over the
# scores heard is the CPU per foreign score. ROUNDS rounds, medians. A private PostgreSQL
# cluster on a loopback port (tests/server/pg_fixture.sh).
#
#   bash bench/server/foreign_scores.sh OLD_BINARY NEW_BINARY
#   RATE=1000 SECONDS_EACH=10 ROUNDS=3 SEED=1000000 bash bench/server/foreign_scores.sh old new
# SEED scores are stored first, so that, as on a real board, few new ones reach the first page
# (whose prepared answers are rebuilt when one does).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/server/common.sh"
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=("$root/build/test/src/server/talo-zezez-server")
rate=${RATE:-1000}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-3}
key_text=${KEY_TEXT:-$(sed -n 's/^TALO_SCORE_KEY:[A-Z]*=//p' "$root/build/test/CMakeCache.txt" 2>/dev/null || true)}
[ -n "$key_text" ] || { echo "foreign_scores: set KEY_TEXT to the servers' score key text" >&2; exit 1; }

work=$(mktemp -d /tmp/talo-foreign.XXXXXX)
pg_state=$work/pg.state
bash "$root/tests/server/pg_fixture.sh" start "$pg_state" >&2
[ "$(head -n1 "$pg_state")" = ok ] || { echo "foreign_scores: $(cat "$pg_state")" >&2; exit 1; }
db="pg:$(sed -n 2p "$pg_state")"
seed=${SEED:-1000000}

start() { # BINARY PORT
  "$1" --listen 127.0.0.1 --port "$2" --db "$db" --threads 1 --admin-socket none --quiet \
    --max-per-address 100000 --submissions-per-minute 100000000 2>>"$work/servers.log" &
  pids+=($!)
  for _ in $(seq 200); do
    "$py" -c "import socket,sys; socket.create_connection(('127.0.0.1', $2), 1)" 2>/dev/null && return
    sleep 0.05
  done
  echo "foreign_scores: $1 did not start" >&2; exit 1
}

# The schema as the server makes it, then the seed in one statement.
port=$(free_port)
start "${bins[-1]}" "$port"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
"$(sed -n 4p "$pg_state")/psql" "$(sed -n 2p "$pg_state")" -q -c \
  "INSERT INTO scores (points, name) SELECT (random() * 100000)::int, 'Spieler' || x FROM generate_series(1, $seed) x" >&2

# The listeners first, the sender last: the sender's own scores are not foreign to it.
declare -a lpids
for i in "${!bins[@]}"; do
  start "${bins[$i]}" "$(free_port)"
  lpids[$i]=${pids[-1]}
done
sender_port=$(free_port)
start "${bins[-1]}" "$sender_port"

# The listeners load the seeded ranking in the background: let that end first.
sleep "$seconds"
total=$((rate * seconds))
declare -A per idle
for r in $(seq "$rounds"); do
  # Distinct names: a repeat of a stored score is not stored again.
  perl -e 'my ($n, $r, $k) = @ARGV; my $s = substr($k, 0, 2);
    for my $i (1 .. $n) { my $p = $i % 100000; my $name = "Fremd${r}x$i";
      print "/Talo-zezez/Highscore.php?Points=$p&Name=$name&Key=" . crypt("$p$name", $s) . "\n" }' \
    "$total" "$r" "$key_text" >"$work/urls"
  declare -a before after
  for i in "${!bins[@]}"; do before[$i]=$(cpu_ns "${lpids[$i]}"); done
  sleep "$seconds"
  for i in "${!bins[@]}"; do idle[$i]+="$(( $(cpu_ns "${lpids[$i]}") - before[$i] )) "; done
  for i in "${!bins[@]}"; do before[$i]=$(cpu_ns "${lpids[$i]}"); done
  t0=$(date +%s%N)
  "$py" - "$sender_port" "$rate" "$work/urls" <<'PY'
import socket, sys, threading, time
port, rate, urls = int(sys.argv[1]), int(sys.argv[2]), open(sys.argv[3]).read().split()
threads, failed = 16, [0]
t0 = time.time() + 0.2
def send(k):
    for j in range(k, len(urls), threads):
        delay = t0 + j / rate - time.time()
        if delay > 0:
            time.sleep(delay)
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(("GET http://127.0.0.1:%d%s HTTP/1.0\r\n\r\n" % (port, urls[j])).encode())
        reply = b""
        while True:
            b = s.recv(4096)
            if not b:
                break
            reply += b
        s.close()
        if not reply.rstrip().endswith(b"TRUE"):
            failed[0] += 1
ts = [threading.Thread(target=send, args=(k,)) for k in range(threads)]
for t in ts: t.start()
for t in ts: t.join()
spent = time.time() - t0
if failed[0]:
    sys.exit("foreign_scores: %d submissions not stored" % failed[0])
print("foreign_scores: %d submissions in %.1f s" % (len(urls), spent), file=sys.stderr)
PY
  sleep 1 # the last notifications
  wall=$(( $(date +%s%N) - t0 ))
  for i in "${!bins[@]}"; do
    spent=$(( $(cpu_ns "${lpids[$i]}") - before[$i] ))
    base=$(echo "${idle[$i]}" | awk '{print $NF}')
    # The idle cost scaled to the load phase's length, then per score heard.
    per[$i]+="$(awk -v s="$spent" -v b="$base" -v n="$total" -v w="$wall" -v sec="$seconds" \
      'BEGIN {printf "%.2f", (s - b * w / (sec * 1e9)) / n / 1000}') "
  done
done

echo
echo "CPU of a listening instance per score stored by another, $rate a second for $seconds s, medians of $rounds rounds:"
for i in "${!bins[@]}"; do
  printf '  #%d %-40s %6s us a score (idle %s ms of CPU in %s s)\n' "$i" "${bins[$i]}" \
    "$(tr ' ' '\n' <<<"${per[$i]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${idle[$i]}" | grep . | median | awk '{printf "%.1f", $1 / 1e6}')" "$seconds"
done
echo "  rounds: $(for i in "${!bins[@]}"; do echo -n "#$i: ${per[$i]}; "; done)"
echo "  machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
