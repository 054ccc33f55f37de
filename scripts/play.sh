#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it in its play folder (./play), which
# holds sounds/ and keeps Info.prefs and Aufgabe.txt between runs.
# Unless TALO_ZEZEZ_HOST points the game elsewhere, a local highscore server runs in the
# background for as long as the game does (its scores stay in play/highscore.sqlite).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DTALO_BUILD_TESTS=OFF -DTALO_BUILD_BENCH=OFF

play="$root/play"
mkdir -p "$play/sounds"
cp -u assets/sounds/* "$play/sounds/" 2>/dev/null || true
cd "$play"
game="$root/build/release/src/app/talo-zezez"

if [ -n "${TALO_ZEZEZ_HOST:-}" ]; then
  exec "$game"
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

port=${TALO_ZEZEZ_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
"$root/build/release/src/server/talo-zezez-server" --port "$port" --db "$play/highscore.sqlite" \
  --admin-socket "$play/talo-zezez-server.sock" \
  2>>"$play/server.log" &
server_pid=$!
for _ in $(seq 50); do
  if python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/', timeout=1)" 2>/dev/null; then
    break
  fi
  kill -0 "$server_pid" 2>/dev/null || { echo "play.sh: the highscore server did not start, see play/server.log" >&2; server_pid=""; break; }
  sleep 0.1
done

# The game gets a process group of its own, so that a game relaunched by restart-to-apply is
# still known and the server stays up for it.
set -m
TALO_ZEZEZ_PORT=$port "$game" &
game_pgid=$!
set +m
wait "$game_pgid" || true
group_alive() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    # Field 5 is the process group; the name in field 2 may hold blanks, so cut after ')'.
    { read -r line <"$stat"; } 2>/dev/null || continue
    line=${line##*) }
    set -- $line
    [ "${3:-}" = "$game_pgid" ] && return 0
  done
  return 1
}
while group_alive; do sleep 1; done
