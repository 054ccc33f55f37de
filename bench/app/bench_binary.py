#!/usr/bin/env python3
"""Measures the real game binary under Xvfb beside a bare Qt Widgets window (the floor) and,
where installed, the peer games TuxMath and KBruch (bench/app/setup_peers.sh installs them).
Every program runs on its own Xvfb display; the start-ups are interleaved round by round, and
the idle figures of all programs are taken over the same seconds. Prints medians and ratios.

    python3 bench/app/bench_binary.py build/release/src/app/talo-zezez [runs]

Every program starts with the same bus situation: the headline rows run off the session bus
(DBUS_SESSION_BUS_ADDRESS names a socket that does not exist, so nothing starts a bus), and,
where dbus-daemon is installed, the game and the bare window run once more on one session bus
the benchmark starts for them ("bus" rows, their ratios against the bare window on that bus).
BENCH_BUS=off leaves the bus rows out.

The "music" rows run the game (and each variant) with its music on, playing the level's tune
from assets/sounds, for their memory beside the game with the music off. BENCH_MUSIC=0 leaves
them out.

BENCH_PEERS=0 leaves the peers out. Other builds of the game join the same run with BENCH_VARIANTS="name=path name=path", e.g.
the previous commit's binary, to measure what a change saves. BENCH_IDLE_ROUNDS (default 5) sets
how many idle stretches are measured; each starts every program afresh, and the medians are shown.
Beside the bare window, two floors for the idle figure run the same window with a one-second
timer: "bare tick" does nothing in it, "bare label" writes a new number into the label.

Figures: start to the first window (the game with an existing settings file, music off), and
to the first paint of that window (a row of its pixels changed from what it showed when mapped,
on a black root), resident memory and PSS, CPU use and context switches of all threads over 10 s of idling
(the game waiting for an answer).
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = (b"[Name]\r\nName = bench\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
            b"[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")
MUSIC_SETTINGS = SETTINGS.replace(b"sound = aus", b"sound = an")
SOUNDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "sounds")
IDLE_AFTER = 2.0  # seconds after the window appeared
IDLE_SECONDS = 10.0  # well before the game's 18-second countdown expires
IDLE_ROUNDS = int(os.environ.get("BENCH_IDLE_ROUNDS", "5"))
# Off the bus: a socket that does not exist. Merely clearing the variable lets Qt autolaunch a
# bus of its own where dbus-x11 is installed, which only programs that ask for one would pay.
NO_BUS = "unix:path=/nonexistent"

# Just enough Xlib to wait for a top-level window to be mapped.
xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
EXTRA_ENV = dict(e.split("=", 1) for e in os.environ.get("BENCH_ENV", "").split() if "=" in e)
SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF
# A window that went away while it was read must not end the benchmark (Xlib's default).
X_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
X_ERROR_HANDLER = X_ERROR_HANDLER_TYPE(lambda display, error: 0)
xlib.XSetErrorHandler.restype = ctypes.c_void_p
xlib.XSetErrorHandler.argtypes = [X_ERROR_HANDLER_TYPE]
xlib.XSetErrorHandler(X_ERROR_HANDLER)


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("pad", ctypes.c_long * 32)]


def middle_row(dpy, window, width, height):
    """The pixels of the window's middle row, or None while they cannot be read."""
    image = xlib.XGetImage(dpy, window, 0, height // 2, width, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    row = [xlib.XGetPixel(image, x, 0) for x in range(0, width, 2)]
    xlib.XDestroyImage(image)
    return row


def wait_first_paint(dpy, window, began, limit=10.0):
    """Seconds from `began` until the freshly mapped window's middle row changes."""
    attributes = XWindowAttributes()
    if not xlib.XGetWindowAttributes(dpy, window, ctypes.byref(attributes)):
        return None
    width, height = attributes.width, attributes.height
    first = middle_row(dpy, window, width, height)
    while time.perf_counter() - began < limit:
        row = middle_row(dpy, window, width, height)
        if row is not None and row != first:
            return time.perf_counter() - began
        time.sleep(0.0005)
    return None


def map_notify_window(event):
    # XMapEvent: type, serial, send_event, display, event, window, ...
    longs = ctypes.cast(ctypes.byref(event), ctypes.POINTER(ctypes.c_ulong))
    return longs[5]


class Program:
    def __init__(self, name, argv, title=None, settings=False, env=None, start=True, bus=None,
                 music=False):
        self.name, self.argv, self.title, self.settings = name, argv, title, settings
        self.music = music
        self.bus = bus  # the session bus's address, or None for off the bus
        self.extra_env = env or {}
        self.start = start  # measured in the start-up rounds too
        self.display = None
        self.xvfb = None
        self.folder = tempfile.mkdtemp(prefix=f"talo-bench-{name.replace(' ', '-')}-")
        if music:
            os.symlink(os.path.abspath(SOUNDS), os.path.join(self.folder, "sounds"))
        self.starts = []
        self.paints = []

    def env(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER="dummy",
                   TALO_ZEZEZ_PORT="9", HOME=self.folder)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus or NO_BUS
        env.update(EXTRA_ENV)
        env.update(self.extra_env)
        return env

    def launch(self, paint=False):
        """Starts the program in its own session; returns (process, seconds to the window,
        seconds to its first paint when asked for)."""
        if self.settings:
            with open(os.path.join(self.folder, "Info.prefs"), "wb") as f:
                f.write(MUSIC_SETTINGS if self.music else SETTINGS)
        dpy = xlib.XOpenDisplay(self.display.encode())
        xlib.XSelectInput(dpy, xlib.XDefaultRootWindow(dpy), SUBSTRUCTURE_NOTIFY)
        event = XEvent()
        began = time.perf_counter()
        proc = subprocess.Popen(self.argv, cwd=self.folder, env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        shown = painted = None
        while shown is None and time.perf_counter() - began < 30:
            if xlib.XPending(dpy) == 0:
                time.sleep(0.0005)
                continue
            xlib.XNextEvent(dpy, ctypes.byref(event))
            if event.type != MAP_NOTIFY:
                continue
            window = map_notify_window(event)
            if self.title is None:  # a peer: its first top-level window, named or not
                shown = time.perf_counter() - began
                break
            name = ctypes.c_char_p()
            if xlib.XFetchName(dpy, window, ctypes.byref(name)) and name.value \
                    and name.value.startswith(self.title):
                shown = time.perf_counter() - began
        if shown is not None and paint:
            painted = wait_first_paint(dpy, window, began)
        xlib.XCloseDisplay(dpy)
        return proc, shown, painted


def start_xvfb():
    r, w = os.pipe()
    # A black root, so that a window shows black until it paints itself.
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-br",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        return proc, ":" + f.readline().strip()


def start_session_bus():
    """A private session bus for the "bus" rows: (process, address), or (None, None)."""
    if os.environ.get("BENCH_BUS", "both") == "off" or not shutil.which("dbus-daemon"):
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             f"--print-address={w}"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        address = f.readline().strip()
    return proc, address or None


def stop(proc):
    """Ends a program and everything it started, by its process group."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
    except ProcessLookupError:
        pass


def group_pids(pgid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[2]) == pgid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def snapshot(pgid):
    """CPU seconds (scheduler nanoseconds, finer than clock ticks) and context switches of
    every thread of every process in the group."""
    cpu, switches = 0.0, 0
    for pid in group_pids(pgid):
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    cpu += int(f.read().split()[0]) / 1e9
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches",
                                            "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def memory_mib(pgid):
    rss = pss = 0
    for pid in group_pids(pgid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024


def find_peer(*names):
    for name in names:
        path = shutil.which(name) or (os.path.exists(f"/usr/games/{name}") and f"/usr/games/{name}")
        if path:
            return path
    return None


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    bare = os.path.join(os.path.dirname(binary), "..", "..", "bench", "app", "bare_window")
    bus_proc, bus = start_session_bus()
    programs = [Program("ours", [binary], b"Talo Maths Aufgabe", settings=True)]
    for variant in os.environ.get("BENCH_VARIANTS", "").split():
        name, path = variant.split("=", 1)
        programs.append(Program(name, [os.path.abspath(path)], b"Talo Maths Aufgabe",
                                settings=True))
    if os.environ.get("BENCH_MUSIC", "1") != "0":
        for game in list(programs):
            programs.append(Program(f"{game.name} music", game.argv, game.title, settings=True,
                                    music=True, start=False))
    if os.path.exists(bare):
        programs.append(Program("bare Qt", [os.path.abspath(bare)], b"Bare Qt window"))
        for tick in ("tick", "label"):
            programs.append(Program(f"bare {tick}", [os.path.abspath(bare)], b"Bare Qt window",
                                    env={"BARE_WINDOW_TICK": "timer" if tick == "tick" else tick},
                                    start=False))
    if bus:
        programs.insert(1, Program("ours bus", [binary], b"Talo Maths Aufgabe", settings=True,
                                   bus=bus))
        if os.path.exists(bare):
            programs.append(Program("bare Qt bus", [os.path.abspath(bare)], b"Bare Qt window",
                                    bus=bus))
    peers = os.environ.get("BENCH_PEERS", "1") != "0"
    tuxmath = peers and find_peer("tuxmath")
    if tuxmath:
        programs.append(Program("TuxMath", [tuxmath, "--windowed", "--nosound"]))
    kbruch = peers and find_peer("kbruch")
    if kbruch:
        programs.append(Program("KBruch", [kbruch]))
    missing = [n for n, p in (("bare Qt", os.path.exists(bare)), ("TuxMath", tuxmath),
                              ("KBruch", kbruch)) if not p]
    if missing:
        print("not measured (missing or left out): " + ", ".join(missing))

    try:
        for program in programs:
            program.xvfb, program.display = start_xvfb()
        # One warm-up start each, then the rounds, every program once per round.
        for round_ in range(runs + 1):
            for program in (p for p in programs if p.start):
                proc, shown, painted = program.launch(paint=True)
                if shown is not None and round_ > 0:
                    program.starts.append(shown * 1000)
                if painted is not None and round_ > 0:
                    program.paints.append(painted * 1000)
                stop(proc)

        # The idle figures of all programs over the same seconds, each round from a fresh start.
        cpu = {p.name: [] for p in programs}
        switches = {p.name: [] for p in programs}
        memory = {}
        for _ in range(IDLE_ROUNDS):
            procs = {p.name: p.launch()[0] for p in programs}
            time.sleep(IDLE_AFTER)
            memory = memory or {name: memory_mib(proc.pid) for name, proc in procs.items()}
            before = {name: snapshot(proc.pid) for name, proc in procs.items()}
            time.sleep(IDLE_SECONDS)
            after = {name: snapshot(proc.pid) for name, proc in procs.items()}
            for proc in procs.values():
                stop(proc)
            for name in procs:
                cpu[name].append(100 * (after[name][0] - before[name][0]) / IDLE_SECONDS)
                switches[name].append(after[name][1] - before[name][1])

        def floor_of(program):
            """Medians of the bare window in the same bus situation: (start, paint)."""
            floor = next((p for p in programs if p.argv[0] == os.path.abspath(bare)
                          and p.start and p.bus == program.bus), None)
            if not floor or not floor.starts:
                return None, None
            return (statistics.median(floor.starts),
                    statistics.median(floor.paints) if floor.paints else None)

        print(f"{'program':12} {'start ms':>9} {'x bare':>7} {'paint ms':>9} {'x bare':>7} "
              f"{'RSS MiB':>8} {'PSS MiB':>8} {'idle CPU %':>10} {'x ours':>7} {'ctx sw/10s':>10}")
        ours_cpu = statistics.median(cpu[programs[0].name])
        for program in programs:
            floor_start, floor_paint = floor_of(program)
            start = statistics.median(program.starts) if program.starts else float("nan")
            ratio = start / floor_start if floor_start else float("nan")
            paint = statistics.median(program.paints) if program.paints else float("nan")
            paint_ratio = paint / floor_paint if floor_paint else float("nan")
            rss, pss = memory[program.name]
            idle = statistics.median(cpu[program.name])
            idle_ratio = idle / ours_cpu if ours_cpu else float("nan")
            print(f"{program.name:12} {start:9.1f} {ratio:7.2f} {paint:9.1f} {paint_ratio:7.2f} "
                  f"{rss:8.1f} {pss:8.1f} {idle:10.4f} {idle_ratio:7.2f} "
                  f"{statistics.median(switches[program.name]):10.0f}")
        print(f"(start: median of {runs} interleaved runs; idle: median of {IDLE_ROUNDS} stretches "
              f"of {IDLE_SECONDS:.0f} s from {IDLE_AFTER:.0f} s after the window, all programs at "
              f"once; x bare: against the bare window in the same bus situation, off the bus "
              f"unless the row says bus)")
        for program in programs:
            print(f"idle CPU % of {program.name}: "
                  + " ".join(f"{value:.4f}" for value in cpu[program.name]))
    finally:
        if bus_proc:
            stop(bus_proc)
        for program in programs:
            if program.xvfb:
                stop(program.xvfb)
            shutil.rmtree(program.folder, ignore_errors=True)


if __name__ == "__main__":
    main()
