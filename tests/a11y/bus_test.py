#!/usr/bin/python3
"""The events a screen reader speaks from, read on a real AT-SPI bus while a game is played by
keys: the quick diagnosis beside the test with Orca itself.

    bus_test.py GAME_BINARY
"""

import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, wait_for  # noqa: E402

LISTENER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_listener.py")
TASK = r"Aufgabe (\d+): \d+ (plus|minus|mal|geteilt durch) \d+"
VERDICT = r"(richtig|falsch), \d+ (plus|minus|mal|geteilt durch) \d+ gleich (minus )?\d+\. "


class Listener:
    def __init__(self, desk):
        self.events = []
        self.proc = desk._spawn([sys.executable, LISTENER, "events"], "listener.log",
                                stdout=subprocess.PIPE)
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                line = line.decode().strip()
                if line == "ready":
                    ready.set()
                elif line:
                    self.events.append(json.loads(line))
        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(20):
            raise AssertionError("the bus listener did not start")

    def since(self, start):
        return self.events[start:]


def check(failures, ok, message):
    if not ok:
        failures.append(message)


def main():
    binary = os.path.abspath(sys.argv[1])
    desk = Desktop()
    failures = []
    try:
        listener = Listener(desk)
        desk.start_game(binary, "easy")

        def focused_button():
            for e in reversed(listener.events):
                s = e["source"]
                if e["type"] == "object:state-changed:focused" and e["detail1"] == 1:
                    return s if s.get("role") == "push button" else None
            return None
        first = wait_for(focused_button, 20, "the focus on an answer button")
        check(failures, re.fullmatch(TASK, first.get("name", "")) is not None,
              f"the first focused button does not say the task: {first}")

        # Three answers by Enter, the focus moved once in between: each new task is announced
        # once, by a notification coming into view, and the focus stays where it was.
        for keys in (["Return"], ["Right", "Return"], ["Return"]):
            start = len(listener.events)
            desk.key(*keys)
            notices = wait_for(lambda: [e for e in listener.since(start)
                                        if e["type"] == "object:state-changed:showing"
                                        and e["detail1"] == 1
                                        and e["source"].get("role") == "notification"],
                               10, f"the announcement after {keys}")
            time.sleep(0.5)
            notices = [e for e in listener.since(start)
                       if e["type"] == "object:state-changed:showing" and e["detail1"] == 1
                       and e["source"].get("role") == "notification"]
            check(failures, len(notices) == 1, f"{keys}: {len(notices)} announcements")
            name = notices[0]["source"].get("name", "")
            check(failures, re.fullmatch(VERDICT + TASK, name) is not None,
                  f"{keys}: announcement {name!r}")
            focus = [e for e in listener.since(start)
                     if e["type"] == "object:state-changed:focused" and e["detail1"] == 1]
            check(failures, len(focus) == len(keys) - 1,
                  f"{keys}: the focus moved {len(focus)} times: {focus}")
            # The focused button carries it too, for a reader that reads it there.
            button = focused_button()
            renamed = [e["source"].get("name") for e in listener.since(start)
                       if e["type"] == "object:property-change:accessible-name"
                       and button and e["source"].get("path") == button.get("path")]
            check(failures, renamed[-1:] == [name],
                  f"{keys}: the focused button is named {renamed}, not {name!r}")

        # The tree: the task field says the task in words; points, timer and lives are named
        # labels in the status bar.
        tree = json.loads(subprocess.run([sys.executable, LISTENER, "tree"], env=desk.env,
                                         capture_output=True, text=True, timeout=30).stdout)
        task_field = [o for o in tree if o.get("name") == "Aktuelle Aufgabe"
                      and o.get("role") == "text"]
        check(failures, len(task_field) == 1 and re.fullmatch(
            r"\d+ (plus|minus|mal|geteilt durch) \d+", task_field[0]["description"]),
            f"task field: {task_field}")
        bar = [i for i, o in enumerate(tree) if o.get("role") == "status bar"]
        check(failures, len(bar) == 1, "no status bar in the tree")
        if bar:
            depth = tree[bar[0]]["depth"]
            fields = []
            for o in tree[bar[0] + 1:]:
                if o["depth"] <= depth:
                    break
                fields.append(o.get("name", ""))
            check(failures, [re.sub(r"-?\d+", "N", f) for f in fields]
                  == ["Punkte: N", "Timer: N", "Leben: N"], f"status bar fields: {fields}")

        dead = [e for e in listener.events if "dead" in e["source"]]
        check(failures, not dead, f"{len(dead)} events of objects that no longer exist: "
              f"{dead[:3]}")
        check(failures, "dead" not in json.dumps(tree), "dead objects in the tree")
    finally:
        desk.close()
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
