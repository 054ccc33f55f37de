#!/usr/bin/env python3
"""How soon the game answers its window manager while a request waits: the window manager's
ping (_NET_WM_PING) is sent once the Top 10 request has reached a loopback server that answers
after 4 s, and once before, while the game idles. Each build runs ROUNDS times (default 3),
alternating, each on its own Xvfb display. Prints every run and the medians.

    python3 bench/app/request_ping.py name=path/to/talo-zezez [name=path ...]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
import harness  # noqa: E402

SETTINGS = ("[Name]\r\nName = bench\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
            "[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")
HELP_MENU = (155, 9)  # the title "Hilfe" in the menu bar; "Highscore" is its fourth item
SERVER_DELAY = 4.0
PING_LIMIT = 8.0


def one_run(binary):
    """Seconds until the ping was answered idle and during the request (None: not in time)."""
    display = harness.Display()
    folder = harness.make_folder()
    server = harness.ScoreServer()
    server.answer = lambda request: b"120\tAnna\r"
    server.delay = SERVER_DELAY
    with open(os.path.join(folder, "Info.prefs"), "wb") as f:
        f.write(SETTINGS.encode("cp1252"))
    game = harness.Game(binary, display, folder, {"TALO_ZEZEZ_PORT": str(server.port)})
    ping = None
    try:
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        ping = harness.WindowManagerPing(display.name)
        idle = ping.ping(window, PING_LIMIT)
        game.click(window, *HELP_MENU)
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")
        deadline = time.monotonic() + 5
        while not server.requests:
            if time.monotonic() > deadline:
                raise AssertionError("the list was never asked for")
            time.sleep(0.01)
        return idle, ping.ping(window, PING_LIMIT)
    finally:
        if ping:
            ping.close()
        game.kill()
        server.close()
        display.close()
        harness.remove_folder(folder)


def shown(seconds):
    return f"none in {PING_LIMIT:g} s" if seconds is None else f"{seconds * 1000:.1f} ms"


def median(values):
    answered = [v for v in values if v is not None]
    if len(answered) < len(values):
        return f"{len(values) - len(answered)} of {len(values)} unanswered"
    return shown(statistics.median(answered))


def main():
    builds = [arg.split("=", 1) for arg in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    results = {name: [] for name, _ in builds}
    for round_ in range(int(os.environ.get("ROUNDS", "3"))):
        for name, binary in builds:
            idle, during = one_run(os.path.abspath(binary))
            results[name].append((idle, during))
            print(f"{name} run {round_ + 1}: idle {shown(idle)}, during the request "
                  f"{shown(during)}", flush=True)
    for name, runs in results.items():
        print(f"{name}: median idle {median([r[0] for r in runs])}, during the request "
              f"{median([r[1] for r in runs])}")


if __name__ == "__main__":
    main()
