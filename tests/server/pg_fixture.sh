#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on a loopback port for the server tests and benchmarks.
#   pg_fixture.sh start STATE   initdb + pg_ctl start in a fresh temporary folder; writes STATE
#   pg_fixture.sh stop STATE    stops the cluster and removes its folder
#   pg_fixture.sh run STATE CMD...  runs CMD with TALO_TEST_PG set to the connection string,
#                                   or exits 77 (skipped) saying why the cluster is missing
# Start never fails the run: when PostgreSQL cannot start, STATE says why and run skips.
# Tests run without fsync; PG_FIXTURE_FSYNC=on keeps it for benchmarks.
set -uo pipefail
action=$1
state=$2
shift 2

unavailable() {
  echo "unavailable: $*" >"$state"
  echo "pg_fixture: PostgreSQL cannot start here: $*" >&2
  exit 0
}

as_owner() {
  # postgres refuses to run as root; as root, run it as the postgres user.
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Stops the cluster STATE names, if any, and removes its folder and STATE.
stop_cluster() {
  [ -f "$state" ] || return 0
  if [ "$(sed -n 1p "$state")" = ok ]; then
    local dir bindir
    dir=$(sed -n 3p "$state")
    bindir=$(sed -n 4p "$state")
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
    rm -rf "$dir"
  fi
  rm -f "$state"
}

case $action in
start)
  # A cluster from before (a run cut short, or ctest --repeat starting the fixture again)
  # goes first rather than run on unseen.
  stop_cluster
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$bindir" ] && [ -x "$bindir/initdb" ] || unavailable "no initdb under /usr/lib/postgresql (package postgresql)"
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    unavailable "running as root and there is no postgres user"
  fi
  dir=$(mktemp -d /tmp/talo-pg.XXXXXX) || unavailable "mktemp failed"
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  if ! as_owner "$bindir/initdb" -D "$dir/data" -A trust -U talo -E UTF8 --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    unavailable "initdb failed"
  fi
  # The free port is only known free when picked: another run on the machine may bind it
  # first, and then the cluster starts on another one.
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=${PG_FIXTURE_FSYNC:-off} -c max_connections=200" start >/dev/null; then
      break
    fi
    if [ "$attempt" -eq 5 ] || ! grep -q "could not bind" "$dir/server.log"; then
      cat "$dir/server.log" >&2
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
      rm -rf "$dir"
      unavailable "pg_ctl start failed"
    fi
    : >"$dir/server.log"
  done
  {
    echo "ok"
    echo "host=127.0.0.1 port=$port user=talo dbname=postgres"
    echo "$dir"
    echo "$bindir"
  } >"$state"
  echo "pg_fixture: PostgreSQL on 127.0.0.1:$port in $dir"
  ;;
stop)
  stop_cluster
  ;;
run)
  if [ ! -f "$state" ]; then
    echo "SKIPPED: the PostgreSQL fixture did not run"
    exit 77
  fi
  if [ "$(sed -n 1p "$state")" != ok ]; then
    echo "SKIPPED: PostgreSQL tests: $(sed -n 1p "$state")"
    exit 77
  fi
  TALO_TEST_PG=$(sed -n 2p "$state") exec "$@"
  ;;
*)
  echo "usage: pg_fixture.sh start|stop|run STATE [CMD...]" >&2
  exit 2
  ;;
esac
