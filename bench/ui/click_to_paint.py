#!/usr/bin/env python3
"""From a click on an answer button to the new task on screen, for builds of the real game
side by side with a floor: a bare Qt window whose label shows a new number at each click.

    python3 bench/ui/click_to_paint.py FLOOR NAME=GAME [NAME=GAME ...] [--rounds N]

FLOOR is bench/ui's click_floor; each GAME a talo-zezez binary (e.g. after=build/...,
before=the same target built from an older commit). All programs run on one Xvfb, one at a
time, interleaved round by round; each start serves several clicks, the first not counted.
A click is pressed, and the time runs from its release (the answer is judged on release) until
a row of pixels away from the clicked button changes: the next task's buttons, or the floor's
label. Prints the medians and their ratios to the floor's.

The game sends its pixels to the display as plain images (no shared memory: cheaper for the
countdown's few pixels a second); "bare plain" is the floor sent the same way, beside the
floor as Qt sends it by default.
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

SETTINGS = (b"[Name]\r\nName = bench\r\n[Schwierigkeit]\r\nSchwierigkeit = easy\r\n"
            b"[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")
CLICKS_PER_START = 8  # "easy" has 10 lives: no game over within a start
MENU_BAR = 18         # the game's controls start below its menu bar

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                              ctypes.c_int]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]


def row(dpy, x, y, width):
    image = xlib.XGetImage(dpy, xlib.XDefaultRootWindow(dpy), x, y, width, 1,
                           0xFFFFFFFFFFFFFFFF, 2)
    if not image:
        return None
    pixels = bytes(xlib.XGetPixel(image, i, 0) & 0xFF for i in range(0, width, 1))
    xlib.XDestroyImage(image)
    return pixels


def window_origin(env, title):
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title,
                          "getwindowgeometry", "--shell"], env=env, capture_output=True,
                         text=True, timeout=20).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def measure(dpy, click, watched, limit=2.0):
    """Seconds from the release of a click at `click` until a watched row changes."""
    xlib.XWarpPointer(dpy, 0, xlib.XDefaultRootWindow(dpy), 0, 0, 0, 0, *click)
    xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
    xlib.XSync(dpy, 0)
    time.sleep(0.08)  # the pressed look is drawn and gone from the measurement
    before = [row(dpy, *w) for w in watched]
    xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
    xlib.XFlush(dpy)
    began = time.perf_counter()
    while time.perf_counter() - began < limit:
        if [row(dpy, *w) for w in watched] != before:
            return time.perf_counter() - began
    return None


def run(program, env, dpy, clicks):
    name, binary, is_floor = program
    if name == "bare plain":
        env = dict(env, QT_XCB_NO_MITSHM="1")
    folder = tempfile.mkdtemp(prefix="click-bench-")
    with open(os.path.join(folder, "Info.prefs"), "wb") as fh:
        fh.write(SETTINGS)
    proc = subprocess.Popen([binary], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        title = "Bare click window" if is_floor else "Talo Maths"
        window_origin(env, title)
        time.sleep(1.0)  # placed, painted and settled
        x, y = window_origin(env, title)
        if is_floor:
            click, watched = (x + 125, y + 177), [(x, y + 177, 250)]
        else:
            # Button 24; the rows of buttons 27 to 29 and 30, 32, 33 show the new task.
            click = (x + 45, y + MENU_BAR + 75)
            watched = [(x, y + MENU_BAR + 115, 250), (x, y + MENU_BAR + 155, 250)]
        times = []
        for i in range(clicks):
            t = measure(dpy, click, watched)
            if i > 0 and t is not None:
                times.append(t * 1000)
            time.sleep(0.15)
        return times
    finally:
        os.killpg(proc.pid, 15)
        proc.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    args = sys.argv[1:]
    rounds = 6
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    programs = [("bare", os.path.abspath(args[0]), True),
                ("bare plain", os.path.abspath(args[0]), True)]
    programs += [(a.split("=", 1)[0], os.path.abspath(a.split("=", 1)[1]), False)
                 for a in args[1:]]
    number = next(n for n in range(150, 170) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL,
                            start_new_session=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "TALO_"))}
    env.update(DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy",
               TALO_ZEZEZ_PORT="9", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
               USERNAME="bench")
    try:
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        dpy = xlib.XOpenDisplay(f":{number}".encode())
        results = {p[0]: [] for p in programs}
        for _ in range(rounds):
            for program in programs:
                results[program[0]] += run(program, env, dpy, CLICKS_PER_START)
    finally:
        os.killpg(xvfb.pid, 15)
        xvfb.wait(timeout=10)
    floor = statistics.median(results["bare"])
    plain = statistics.median(results["bare plain"])
    print(f"{'program':10} {'clicks':>6} {'median ms':>10} {'x bare':>7} {'x plain':>8}")
    for name, times in results.items():
        median = statistics.median(times)
        print(f"{name:10} {len(times):6d} {median:10.2f} {median / floor:7.2f} "
              f"{median / plain:8.2f}")


if __name__ == "__main__":
    main()
