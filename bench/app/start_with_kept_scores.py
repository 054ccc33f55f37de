#!/usr/bin/env python3
"""Times the real game binary from its start to its first game window under Xvfb while scores
wait to be sent again, beside a start with none waiting. Rounds are interleaved; prints the
median of each case and its ratio to the plain start.

    python3 bench/app/start_with_kept_scores.py build/test/src/app/talo-zezez [rounds]

Cases:
  none       no kept scores (the floor)
  silent     ten kept scores, a server that accepts the connection and never answers
  refused    a hundred kept, nothing listens on the port: the connect is refused at once
  swallowed  a hundred kept, a listener whose queue is full: the connect hangs until the
             game's start limit
  healthy    a hundred kept, a server that takes every score: the oldest ten go after the
             start, in the background
"""

import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

SETTINGS = (b"[Name]\r\nName = bench\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
            b"[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")
KEPT = b"".join(b"%d bench\r\n" % i for i in range(100))
TEN_KEPT = b"".join(b"%d bench\r\n" % i for i in range(10))


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def swallowing_listener():
    """A listener that never accepts, its queue filled so further connects hang."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(2):
        f = socket.socket()
        f.setblocking(False)
        try:
            f.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(f)
    time.sleep(0.05)
    return port, [listener, *fillers]


def one_start(binary, display, port, kept, wait_for_round=False):
    folder = harness.make_folder()
    try:
        with open(os.path.join(folder, "Info.prefs"), "wb") as f:
            f.write(SETTINGS)
        if kept:
            with open(os.path.join(folder, "Highscore-Nachtrag.txt"), "wb") as f:
                f.write(kept)
        start = time.monotonic()
        game = harness.Game(binary, display, folder, {"TALO_ZEZEZ_PORT": str(port)})
        try:
            game.wait_window("^Talo Maths Aufgabe Nr\\. 1$", timeout=30)
            took = time.monotonic() - start
            path = os.path.join(folder, "Highscore-Nachtrag.txt")

            def left():
                return open(path, "rb").read().count(b"\n") if os.path.exists(path) else 0
            # The round runs in the background: a healthy server has taken its ten soon after.
            deadline = time.monotonic() + (10 if wait_for_round else 0)
            while left() > 90 and time.monotonic() < deadline:
                time.sleep(0.05)
            left = left()
        finally:
            game.kill()
        return took, left
    finally:
        harness.remove_folder(folder)


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    display = harness.Display()
    server = harness.ScoreServer()
    swallow_port, keep_open = swallowing_listener()
    silent = harness.SilentServer()
    keep_open.append(silent.sock)
    cases = {
        "none": (closed_port(), b""),
        "silent": (silent.port, TEN_KEPT),
        "refused": (closed_port(), KEPT),
        "swallowed": (swallow_port, KEPT),
        "healthy": (server.port, KEPT),
    }
    times = {name: [] for name in cases}
    try:
        for _ in range(rounds):
            for name, (port, kept) in cases.items():
                took, left = one_start(binary, display, port, kept, name == "healthy")
                times[name].append(took)
                if name == "healthy" and left != 90:
                    print(f"healthy: {left} scores left, not 90", file=sys.stderr)
    finally:
        server.close()
        for s in keep_open:
            s.close()
        display.close()
    floor = statistics.median(times["none"])
    print(f"start to the first game window, median of {rounds} (s); ratio to 'none'")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"  {name:10s} {median:6.3f}  x{median / floor:5.2f}   "
              f"[{', '.join(f'{v:.3f}' for v in values)}]")
    print(f"healthy server received {len(server.requests)} requests")


if __name__ == "__main__":
    main()
