#!/usr/bin/env python3
"""Measures the real game binary under Xvfb: start-up time to the game window (with an existing
settings file), resident memory, and CPU use of the idle game. Prints medians.

    python3 bench/app/bench_binary.py build/release/src/app/talo-zezez [runs]
"""

import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = (b"[Name]\r\nName = bench\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
            b"[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")

# Just enough Xlib to wait for the game window to be mapped.
xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
EXTRA_ENV = dict(e.split("=", 1) for e in os.environ.get("BENCH_ENV", "").split() if "=" in e)
SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


def map_notify_window(event):
    # XMapEvent: type, serial, send_event, display, event, window, ...
    longs = ctypes.cast(ctypes.byref(event), ctypes.POINTER(ctypes.c_ulong))
    return longs[5]


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return proc, ":" + f.readline().strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_start(binary, display, folder):
    with open(os.path.join(folder, "Info.prefs"), "wb") as f:
        f.write(SETTINGS)
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", TALO_ZEZEZ_PORT="9")
    env.update(EXTRA_ENV)
    dpy = xlib.XOpenDisplay(display.encode())
    xlib.XSelectInput(dpy, xlib.XDefaultRootWindow(dpy), SUBSTRUCTURE_NOTIFY)
    event = XEvent()
    began = time.perf_counter()
    proc = subprocess.Popen([binary], cwd=folder, env=env, stderr=subprocess.DEVNULL)
    shown = None
    while shown is None and time.perf_counter() - began < 20:
        if xlib.XPending(dpy) == 0:
            time.sleep(0.0005)
            continue
        xlib.XNextEvent(dpy, ctypes.byref(event))
        if event.type == MAP_NOTIFY:
            name = ctypes.c_char_p()
            if xlib.XFetchName(dpy, map_notify_window(event), ctypes.byref(name)) and name.value \
                    and name.value.startswith(b"Talo Maths Aufgabe"):
                shown = time.perf_counter() - began
    xlib.XCloseDisplay(dpy)
    return proc, shown


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    xvfb, display = start_xvfb()
    folder = tempfile.mkdtemp(prefix="talo-bench-")
    try:
        starts = []
        for _ in range(runs):
            proc, shown = one_start(binary, display, folder)
            if shown is not None:
                starts.append(shown * 1000)
            proc.terminate()
            proc.wait(timeout=10)

        proc, _ = one_start(binary, display, folder)
        time.sleep(1.0)
        rss = rss_mib(proc.pid)
        idle_seconds = 20.0
        before = cpu_seconds(proc.pid)
        time.sleep(idle_seconds)
        used = cpu_seconds(proc.pid) - before
        rss_after = rss_mib(proc.pid)
        proc.terminate()
        proc.wait(timeout=10)

        wakeups = idle_seconds / 0.050
        print(f"start to game window: median {statistics.median(starts):.1f} ms "
              f"(min {min(starts):.1f}, max {max(starts):.1f}, {len(starts)} runs)")
        print(f"resident memory: {rss:.1f} MiB after start, {rss_after:.1f} MiB after 20 s idle")
        print(f"idle CPU over {idle_seconds:.0f} s: {100 * used / idle_seconds:.3f} % of a core, "
              f"about {1e6 * used / wakeups:.1f} us per 50 ms wake-up")
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
