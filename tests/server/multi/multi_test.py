#!/usr/bin/env python3
"""Three server instances on one PostgreSQL behind Debian's nginx, configured from
docs/nginx-example.conf, under a steady load of valid submissions from many loopback addresses;
then one instance on SQLite. Every "TRUE" is looked up in the database afterwards and every
doubled row counted, for each of these events:

  kill9        kill -9 of one instance and its restart, five times (two of them while
               PostgreSQL is frozen for 0.4 s, with a commit under way)
  rolling      a rolling restart of all three by SIGTERM
  pg_restart   PostgreSQL restarted, fast and immediate
  pg_frozen    PostgreSQL frozen (SIGSTOP) longer than the write deadline
  stop_frozen  SIGTERM to an instance while PostgreSQL is frozen
  stop_admin   SIGTERM to an instance while an admin client trickles one byte a second
  sqlite_stop  SIGTERM to the SQLite instance under load, its writer held by a lock

    multi_test.py SERVER_BINARY SOURCE_DIR WORK_DIR [EVENT...]

Prints each count and stop time, then the checks that failed; exits 1 when one did, 77 when
nginx or PostgreSQL is missing. Loopback only; every process it starts runs in a session of its
own and is ended by its process group.
"""
import ctypes
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import time

SALT = "mT9qz"  # the instances' score key text; its first two characters are the salt
WRITE_DEADLINE = 3.0  # the server's deadline for a submission's transaction
PROBE_INTERVAL = 1.0  # an idle writer tries the database this often
STOP_BOUND = 12.0  # seconds a stop may take, its deadline included
FAIL_TIMEOUT = 2.0  # fail_timeout of the example configuration's upstream servers
ADDRESSES = [f"127.0.0.{i}" for i in range(10, 70)]
SCRIPT = "/Talo-zezez/Highscore.php"

_crypt = ctypes.CDLL("libcrypt.so.1").crypt
_crypt.restype = ctypes.c_char_p
_crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


_crypt_lock = threading.Lock()  # crypt(3) answers in one static buffer


def score_key(points, name):
    with _crypt_lock:
        return _crypt((str(points) + name)[:8].encode(), SALT[:2].encode()).decode()


_held = []  # the ports' placeholders, open until the run ends


def free_port():
    """A loopback port kept for the run by a socket bound to it that never listens. The
    server and nginx listen with SO_REUSEADDR, which lets them bind it all the same; while an
    instance is down between its kill and its restart, neither another program's pick nor one
    of the many outgoing connections of nginx or the instances can take it."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _held.append(s)
    return s.getsockname()[1]


def http(port, target, source=None, timeout=5.0, host="127.0.0.1", head=""):
    """(status, body) of one HTTP/1.0 request; status 0 when no status line came."""
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(f"GET {target} HTTP/1.0\r\n{head}\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return 0, b""
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    if not m:
        return 0, b""
    return int(m.group(1)), data.partition(b"\r\n\r\n")[2]


def log(text):
    print(f"multi: {text}", flush=True)


# --- PostgreSQL through the tests' fixture -------------------------------------------------

class Postgres:
    def __init__(self, fixture, work):
        self.fixture = fixture
        self.state = os.path.join(work, "pg.state")
        # Durable commits, as in production: an instance killed while its commit is under way
        # leaves a stored score it never answered for, the case a balancer's retry doubles.
        subprocess.run(["bash", fixture, "start", self.state], check=False,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, PG_FIXTURE_FSYNC="on"))
        lines = open(self.state).read().splitlines() if os.path.exists(self.state) else []
        if not lines or lines[0] != "ok":
            self.ok = False
            self.why = lines[0] if lines else "the fixture wrote nothing"
            return
        self.ok = True
        self.conninfo, self.dir, self.bindir = lines[1], lines[2], lines[3]

    def as_owner(self, args):
        return (["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []) + args

    def ctl(self, *args):
        subprocess.run(self.as_owner([f"{self.bindir}/pg_ctl", "-D", f"{self.dir}/data",
                                      "-l", f"{self.dir}/server.log", "-w", "-t", "30", *args]),
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def processes(self):
        """The postmaster and its children."""
        master = int(open(f"{self.dir}/data/postmaster.pid").readline())
        pids = [master]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    stat = open(f"/proc/{entry}/stat").read()
                except OSError:
                    continue
                if int(stat.rpartition(")")[2].split()[1]) == master:
                    pids.append(int(entry))
        return pids

    def signal_all(self, sig):
        for pid in self.processes():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def counts(self, prefix):
        out = subprocess.run(["psql", self.conninfo, "-At", "-F", " ", "-c",
                              f"SELECT name, count(*) FROM scores WHERE name LIKE '{prefix}%' "
                              "GROUP BY name"],
                             check=True, capture_output=True, text=True).stdout
        return {n: int(c) for n, c in (line.split(" ") for line in out.splitlines() if line)}

    def stop(self):
        try:
            self.signal_all(signal.SIGCONT)
        except OSError:
            pass
        subprocess.run(["bash", self.fixture, "stop", self.state], check=False)


# --- server instances and nginx ------------------------------------------------------------

class Instance:
    def __init__(self, binary, work, name, db, extra=()):
        self.binary, self.name, self.db, self.extra = binary, name, db, list(extra)
        self.port, self.metrics_port = free_port(), free_port()
        self.admin = os.path.join(work, f"{name}.sock")
        self.logfile = os.path.join(work, f"{name}.log")
        self.proc = None

    def start(self):
        args = [self.binary, "--listen", "127.0.0.1", "--port", str(self.port), "--db", self.db,
                "--salt", SALT, "--threads", "2", "--submissions-per-minute", "1000000",
                "--max-per-address", "4096", "--metrics-listen", f"127.0.0.1:{self.metrics_port}",
                "--admin-socket", self.admin, "--trusted-proxy", "127.0.0.1", *self.extra]
        with open(self.logfile, "ab") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                                         start_new_session=True)

    def health(self, timeout=2):
        """The game port's health path, as a balancer asks it (no forwarded header)."""
        return http(self.port, "/healthz", timeout=timeout)[0]

    def metrics_health(self):
        return http(self.metrics_port, "/healthz", timeout=2)[0]

    def wait_ready(self, bound=20.0):
        end = time.monotonic() + bound
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                return False
            if self.health() == 200 or self.metrics_health() == 200:
                return True
            time.sleep(0.05)
        return False

    def kill9(self):
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()

    def terminate(self):
        """(seconds to exit, exit status) after SIGTERM; killed past twice the bound."""
        t0 = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(2 * STOP_BOUND)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            code = "killed"
        return time.monotonic() - t0, code

    def end(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def nginx_config(source_dir, work, port, tls_port, upstreams, cert):
    """The example configuration with this run's ports and paths, inside a minimal nginx.conf.
    Each substitution must hit, so a change of the example shows here first."""
    text = open(os.path.join(source_dir, "docs", "nginx-example.conf")).read()
    subs = [
        (r"listen 80 default_server;", f"listen 127.0.0.1:{port} default_server;"),
        (r"listen \[::\]:80 default_server;\n", ""),
        (r"listen 443 ssl http2;", f"listen 127.0.0.1:{tls_port} ssl http2;"),
        (r"listen \[::\]:443 ssl http2;\n", ""),
        (r"/etc/ssl/certs/talo-zezez\.pem", cert + ".pem"),
        (r"/etc/ssl/private/talo-zezez\.key", cert + ".key"),
        (r"/var/log/nginx/talo-zezez\.access\.log", os.path.join(work, "access.log")),
    ]
    for i, p in enumerate(upstreams):
        subs.append((rf"server 127\.0\.0\.1:808{i + 1} ", f"server 127.0.0.1:{p} "))
    for pattern, repl in subs:
        text, n = re.subn(pattern, repl, text)
        if n == 0:
            raise SystemExit(f"multi: docs/nginx-example.conf no longer has {pattern!r}")
    temp = "".join(f" {t}_temp_path {work}/{t};\n"
                   for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (("user root;\n" if os.getuid() == 0 else "") + "worker_processes 2;\n"
            f"error_log {work}/nginx-error.log;\npid {work}/nginx.pid;\n"
            "events { worker_connections 4096; }\nhttp {\n" + temp + text + "}\n")


class Nginx:
    def __init__(self, source_dir, work, upstreams):
        self.port, tls_port = free_port(), free_port()
        self.tls_port = tls_port
        cert = os.path.join(work, "cert")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", cert + ".key", "-out", cert + ".pem"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(nginx_config(source_dir, work, self.port, tls_port, upstreams, cert))
        self.proc = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-g", "daemon off;"],
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        for _ in range(100):
            if http(self.port, "/", timeout=1)[0]:
                return
            time.sleep(0.05)

    def end(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


# --- the load ------------------------------------------------------------------------------

class Load:
    """Workers submitting distinct valid scores, one connection each, from many addresses.
    Each result: (event, name, status, body, sent, answered, connected)."""

    def __init__(self, port, prefix, workers=12, pause=0.03):
        self.port, self.prefix, self.workers, self.pause = port, prefix, workers, pause
        self.event = "start"
        self.results = []
        self.lock = threading.Lock()
        self.running = False
        self.seq = 0
        self.threads = []

    def start(self):
        self.running = True
        for w in range(self.workers):
            t = threading.Thread(target=self.work, args=(w,), daemon=True)
            t.start()
            self.threads.append(t)

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()
        self.threads = []

    def next_name(self):
        with self.lock:
            self.seq += 1
            return f"{self.prefix}{self.seq:06d}"

    def work(self, w):
        rnd = random.Random(w)
        i = w
        while self.running:
            name = self.next_name()
            points = rnd.randint(1, 99999)
            target = (f"http://localhost{SCRIPT}?Points={points}&Name={name}"
                      f"&Key={score_key(points, name)}")
            source = ADDRESSES[i % len(ADDRESSES)]
            i += self.workers
            event = self.event
            status, body, sent, connected = 0, b"", None, False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30,
                                              source_address=(source, 0)) as s:
                    connected = True
                    s.sendall(f"GET {target} HTTP/1.0\r\n\r\n".encode())
                    sent = time.monotonic()
                    data = b""
                    while True:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
                if m:
                    status, body = int(m.group(1)), data.partition(b"\r\n\r\n")[2]
            except OSError:
                pass
            with self.lock:
                self.results.append((event, name, status, body.strip(), sent,
                                     time.monotonic(), connected))
            time.sleep(self.pause)


def tally(results, stored, event):
    rows = [r for r in results if r[0] == event]
    true = [r for r in rows if r[2] == 200 and r[3] == b"TRUE"]
    not_stored = [r for r in rows if r[3].startswith(b"FALSE")]
    return {
        "requests": len(rows),
        "TRUE": len(true),
        "FALSE": len(not_stored),
        "failed": len(rows) - len(true) - len(not_stored),
        "lost": sum(1 for r in true if stored.get(r[1], 0) == 0),
        "doubled": sum(stored.get(r[1], 0) - 1 for r in rows if stored.get(r[1], 0) > 1),
        "FALSE_but_stored": sum(1 for r in not_stored if stored.get(r[1], 0) > 0),
    }


class Report:
    def __init__(self):
        self.failures = []

    def check(self, what, ok, detail=""):
        log(f"{'ok  ' if ok else 'FAIL'} {what}{(': ' + detail) if detail else ''}")
        if not ok:
            self.failures.append(what)


# --- the events ----------------------------------------------------------------------------

def trickle_admin(path, stop):
    """An admin client that sends one byte a second and never ends its line."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            while not stop.is_set():
                s.send(b"l")
                stop.wait(1.0)
    except OSError:
        pass


def health_watch(instances, stop, seen):
    """Records the game port's health answers of every instance until stopped: when asked,
    when answered, the instance, the status (0: none within the time a balancer waits)."""
    while not stop.is_set():
        for inst in instances:
            asked = time.monotonic()
            status = inst.health(timeout=5)
            seen.append((asked, time.monotonic(), inst.name, status))
        stop.wait(0.2)


def run_postgres(binary, source, work, events, report):
    pg = Postgres(os.path.join(source, "tests", "server", "pg_fixture.sh"), work)
    if not pg.ok:
        log(f"SKIPPED: PostgreSQL: {pg.why}")
        return 77
    instances, nginx, load = [], None, None
    try:
        db = "pg:" + pg.conninfo
        instances = [Instance(binary, work, f"pg{i}", db) for i in range(3)]
        for inst in instances:
            inst.start()
        for inst in instances:
            if not inst.wait_ready():
                report.check(f"{inst.name} starts", False, open(inst.logfile).read()[-2000:])
                return 1
        log(f"instances on ports {[i.port for i in instances]}; health path on the game port: "
            f"{[i.health() for i in instances]}")
        nginx = Nginx(source, work, [i.port for i in instances])
        page = http(nginx.port, "http://localhost/Talo-zezez/Highscore.php?from=1&to=11")[0]
        report.check("nginx passes a list request", page == 200, f"status {page}")
        ctx = ssl.create_default_context()
        ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
        try:
            with socket.create_connection(("127.0.0.1", nginx.tls_port), timeout=5) as raw:
                with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                    s.sendall(b"GET /Talo-zezez/anzeige.php HTTP/1.0\r\nHost: localhost\r\n\r\n")
                    tls_status = s.recv(64).split(b" ")[1]
        except (OSError, IndexError) as e:
            tls_status = repr(e).encode()
        report.check("the pages over TLS", tls_status == b"200", tls_status.decode())

        load = Load(nginx.port, "mt")
        load.start()
        time.sleep(2)
        stop_times = {}

        if "kill9" in events:
            load.event = "kill9"
            for n in range(5):
                inst = instances[n % 3]
                time.sleep(1.5)
                # Every other kill comes while PostgreSQL is slow: the instance dies with its
                # commit sent and unanswered, the database then stores it all the same.
                slow = n % 2 == 1
                if slow:
                    pg.signal_all(signal.SIGSTOP)
                    time.sleep(0.3)
                inst.kill9()
                if slow:
                    time.sleep(0.1)
                    pg.signal_all(signal.SIGCONT)
                inst.start()
                report.check(f"kill9 #{n + 1}: {inst.name} back", inst.wait_ready())
                time.sleep(FAIL_TIMEOUT + 0.5)

        if "rolling" in events:
            load.event = "rolling"
            for inst in instances:
                took, code = inst.terminate()
                stop_times[f"rolling {inst.name}"] = (took, code)
                inst.start()
                inst.wait_ready()
                time.sleep(FAIL_TIMEOUT + 0.5)

        if "pg_restart" in events:
            for mode in ("fast", "immediate"):
                load.event = f"pg_restart_{mode}"
                time.sleep(1)
                pg.ctl("restart", "-m", mode)
                time.sleep(3)

        if "pg_frozen" in events:
            load.event = "pg_frozen"
            seen, watch_stop = [], threading.Event()
            watcher = threading.Thread(target=health_watch, args=(instances, watch_stop, seen))
            watcher.start()
            time.sleep(1)
            frozen_at = time.monotonic()
            pg.signal_all(signal.SIGSTOP)
            time.sleep(2 * WRITE_DEADLINE)
            thawing_at = time.monotonic()  # the first of PostgreSQL runs again soon after
            pg.signal_all(signal.SIGCONT)
            thawed_at = time.monotonic()
            time.sleep(8)
            # Then every instance's answers until each has said 200 since the thaw.
            back_by = thawed_at + 30
            while time.monotonic() < back_by and len(
                    {n for a, _, n, s in list(seen) if a > thawed_at and s == 200}) < 3:
                time.sleep(0.2)
            watch_stop.set()
            watcher.join()
            # A hang is seen once a call has outlasted the write deadline, and an idle writer
            # starts its next probe up to one interval after the freeze. Asked and answered
            # within the window: an answer asked before the thaw and given after it may rightly
            # be 200.
            seen_by = frozen_at + WRITE_DEADLINE + PROBE_INTERVAL + 0.5
            during = [s for a, d, _, s in seen if seen_by < a and d < thawing_at]
            after = {n: s for a, _, n, s in seen if a > thawed_at}
            report.check("pg_frozen: the health path says 503 while nothing can be stored",
                         bool(during) and all(s == 503 for s in during),
                         f"answers {sorted(set(during))}")
            report.check("pg_frozen: the health path says 200 again after",
                         len(after) == 3 and all(s == 200 for s in after.values()),
                         f"last answers {after}")

        if "stop_frozen" in events:
            load.event = "stop_frozen"
            inst = instances[0]
            pg.signal_all(signal.SIGSTOP)
            time.sleep(1)
            took, code = inst.terminate()
            stop_times["SIGTERM while PostgreSQL is frozen"] = (took, code)
            pg.signal_all(signal.SIGCONT)
            report.check("stop_frozen: the instance exits within the stop bound",
                         code == 0 and took <= STOP_BOUND, f"{took:.2f} s, exit {code}")
            inst.start()
            inst.wait_ready()
            time.sleep(FAIL_TIMEOUT + 0.5)

        if "stop_admin" in events:
            load.event = "stop_admin"
            inst = instances[1]
            trickle_stop = threading.Event()
            trickler = threading.Thread(target=trickle_admin, args=(inst.admin, trickle_stop))
            trickler.start()
            time.sleep(2)
            took, code = inst.terminate()
            trickle_stop.set()
            trickler.join()
            stop_times["SIGTERM with a trickling admin client"] = (took, code)
            report.check("stop_admin: the instance exits within the stop bound",
                         code == 0 and took <= STOP_BOUND, f"{took:.2f} s, exit {code}")
            inst.start()
            inst.wait_ready()

        load.event = "end"
        time.sleep(2)
        load.stop()
        time.sleep(WRITE_DEADLINE + 1)  # every outcome settled before the database is read
        stored = pg.counts("mt")
        for name, (took, code) in stop_times.items():
            log(f"stop time {name}: {took:.2f} s, exit {code}")
        for event in ["start", "kill9", "rolling", "pg_restart_fast", "pg_restart_immediate",
                      "pg_frozen", "stop_frozen", "stop_admin", "end"]:
            t = tally(load.results, stored, event)
            if t["requests"] == 0:
                continue
            log(f"{event}: " + ", ".join(f"{k} {v}" for k, v in t.items()))
            report.check(f"{event}: no acknowledged score lost", t["lost"] == 0, str(t["lost"]))
            report.check(f"{event}: no score stored twice", t["doubled"] == 0, str(t["doubled"]))
            report.check(f"{event}: every FALSE absent from the database",
                         t["FALSE_but_stored"] == 0, str(t["FALSE_but_stored"]))
            if event in ("start", "rolling", "end"):
                report.check(f"{event}: no failed request", t["failed"] == 0, str(t["failed"]))
        access = os.path.join(work, "access.log")
        lines = open(access, "rb").read().splitlines()
        report.check("nginx's access log leaves the query out",
                     bool(lines) and not any(b"Key=" in line or b"?" in line for line in lines),
                     f"{len(lines)} lines, {os.path.getsize(access) / max(1, len(lines)):.0f} "
                     "bytes a line")
        own = sum(os.path.getsize(i.logfile) for i in instances)
        log(f"the instances' own log: {own} bytes for {len(load.results)} requests through nginx, "
            f"{own / max(1, len(load.results)):.0f} bytes a request")
    finally:
        if load:
            load.stop()
        if nginx:
            nginx.end()
        for inst in instances:
            inst.end()
        pg.stop()
    return 0


def run_sqlite(binary, work, report):
    """SIGTERM under load, while a lock of ours holds the writer, so that many submissions are
    read and waiting when the signal comes; the lock goes soon after it."""
    dbfile = os.path.join(work, "scores.sqlite")
    inst = Instance(binary, work, "sqlite", dbfile)
    load = None
    try:
        inst.start()
        if not inst.wait_ready():
            report.check("the SQLite instance starts", False, open(inst.logfile).read()[-2000:])
            return
        load = Load(inst.port, "sq", workers=24, pause=0.01)
        load.event = "sqlite_stop"
        load.start()
        time.sleep(1.5)
        holder = sqlite3.connect(dbfile, timeout=10, isolation_level=None, check_same_thread=False)
        holder.execute("BEGIN IMMEDIATE")
        time.sleep(0.8)
        signalled = time.monotonic()
        releaser = threading.Timer(0.3, holder.rollback)
        releaser.start()
        took, code = inst.terminate()
        releaser.join()
        holder.close()
        time.sleep(0.5)
        load.stop()
        inst.end()
        log(f"stop time SIGTERM under load on SQLite: {took:.2f} s, exit {code}")
        db = sqlite3.connect(dbfile)
        stored = {n: c for n, c in db.execute(
            "SELECT name, count(*) FROM scores WHERE name LIKE 'sq%' GROUP BY name")}
        db.close()
        # Sent 100 ms before the signal to an idle loopback server: read before it.
        before = [r for r in load.results if r[4] is not None and r[4] < signalled - 0.1]
        unanswered = [r for r in before if r[2] == 0]
        late = [r for r in load.results if r[4] is not None and r[4] >= signalled - 0.1]
        t = tally(load.results, stored, "sqlite_stop")
        log("sqlite_stop: " + ", ".join(f"{k} {v}" for k, v in t.items())
            + f"; sent before the signal {len(before)}, of them unanswered {len(unanswered)};"
            f" sent around or after it {len(late)}, unanswered {sum(1 for r in late if r[2] == 0)}")
        report.check("sqlite_stop: exits 0 within the stop bound",
                     code == 0 and took <= STOP_BOUND, f"{took:.2f} s, exit {code}")
        report.check("sqlite_stop: every request read before the signal answered",
                     len(unanswered) == 0, f"{len(unanswered)} of {len(before)}")
        report.check("sqlite_stop: no acknowledged score lost", t["lost"] == 0, str(t["lost"]))
        report.check("sqlite_stop: every FALSE absent from the database",
                     t["FALSE_but_stored"] == 0, str(t["FALSE_but_stored"]))
    finally:
        if load:
            load.stop()
        inst.end()


class Stopped(Exception):
    pass


def stop_now(signum, frame):
    raise Stopped(f"signal {signum}")


def main():
    binary, source, work = sys.argv[1:4]
    # Bounded whatever happens: a time-out or a signal unwinds through every cleanup, so no
    # server, nginx or PostgreSQL outlives the run (each runs in a session of its own).
    signal.signal(signal.SIGTERM, stop_now)
    signal.signal(signal.SIGALRM, stop_now)
    signal.alarm(420)
    events = set(sys.argv[4:]) or {"kill9", "rolling", "pg_restart", "pg_frozen", "stop_frozen",
                                   "stop_admin", "sqlite_stop"}
    if subprocess.run(["sh", "-c", "command -v nginx"], stdout=subprocess.DEVNULL).returncode:
        log("SKIPPED: nginx (package nginx-light) is not installed")
        return 77
    # The last run's logs stay until the next run, and a cluster of a run cut short goes now.
    subprocess.run(["bash", os.path.join(source, "tests", "server", "pg_fixture.sh"), "stop",
                    os.path.join(work, "pg.state")], check=False)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    work = os.path.abspath(work)
    report = Report()
    started = time.monotonic()
    try:
        rc = run_postgres(binary, source, work, events, report)
        if rc == 77 and "sqlite_stop" not in events:
            return 77
        if "sqlite_stop" in events:
            run_sqlite(binary, work, report)
    except Stopped as e:
        log(f"stopped early by {e}")
        return 1
    log(f"{time.monotonic() - started:.0f} s in all")
    if report.failures:
        log(f"{len(report.failures)} checks failed: " + "; ".join(report.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
