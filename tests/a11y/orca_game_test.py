#!/usr/bin/python3
"""A whole game on "insame" by keys only, with the real Orca listening: the spoken record must
hold every task in words, every verdict with its solution in words and the warning at three
seconds, and nothing for the seconds before.

    orca_game_test.py GAME_BINARY        (exit 77: another Orca of this user runs)
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, another_orca_runs, wait_for  # noqa: E402

OPS = {"plus": lambda a, b: a + b, "minus": lambda a, b: a - b, "mal": lambda a, b: a * b,
       "geteilt durch": lambda a, b: a // b}
TASK = re.compile(r"Aufgabe (\d+): (\d+) (plus|minus|mal|geteilt durch) (\d+)")
# From the button the focus starts on: the one to its right and back, then every other button
# row by row, so each caption is heard once.
WALK = ["Right", "Left", "Right", "Right", "Down", "Left", "Left", "Down", "Right", "Right",
        "Down", "Left", "Left", "Down", "Right", "Right"]


def words(number):
    return f"minus {-number}" if number < 0 else str(number)


class Ear:
    """What Orca said, read as a player hears it."""

    def __init__(self, desk):
        self.desk = desk

    def said(self):
        return self.desk.spoken()

    def next_line(self, start, pattern, timeout):
        def found():
            for line in self.said()[start:]:
                m = re.search(pattern, line)
                if m:
                    return m
            return None
        return wait_for(found, timeout, f"Orca to say /{pattern}/")


def main():
    if another_orca_runs():
        print("another Orca of this user runs; Orca allows one per user: skipped")
        return 77
    binary = sys.argv[1]
    desk = Desktop(with_orca=True)
    failures = []
    tasks = {}
    try:
        desk.start_game(binary, "insame")
        ear = Ear(desk)
        m = ear.next_line(0, TASK.pattern, 20)
        tasks[int(m[1])] = m

        # Task 1, answered right by ear: hear the captions one by one, Enter on the result.
        a, op, b = int(m[2]), m[3], int(m[4])
        result = OPS[op](a, b)
        captions = []
        for key in WALK:
            start = len(ear.said())
            desk.key(key)
            heard = ear.next_line(start, r"^(-?\d+|minus \d+) push button", 3)
            value = int(heard[1].replace("minus ", "-"))
            captions.append(value)
            if value == result:
                break
        if captions[-1] != result:
            failures.append(f"the result {result} of task 1 was on no button: {captions}")
        start = len(ear.said())
        desk.key("Return")
        m = ear.next_line(start, r"(richtig|falsch), .*?" + TASK.pattern, 10)
        if m[1] != "richtig":
            failures.append(f"the right answer was heard as {m[0]!r}")

        # Then Enter at once on every task but one, which runs out: a life each, until the
        # lives are gone and the game asks whether to play again.
        waited = False
        for _ in range(40):
            if desk.window_titled("Nochmal"):
                break
            start = len(ear.said())
            if not waited and len(tasks) >= 1 and m and int(TASK.search(m[0])[1]) == 3:
                waited = True
                warning = ear.next_line(start, r"Noch 3 Sekunden", 16)
                del warning
            else:
                time.sleep(0.4)
                desk.key("Return")
            try:
                m = ear.next_line(start, r"(richtig|falsch), .*?" + TASK.pattern, 16)
            except AssertionError:
                if desk.window_titled("Nochmal"):
                    break
                raise
        wait_for(lambda: desk.window_titled("Nochmal"), 20, "the play-again question")
        time.sleep(1.0)
        desk.key("Escape")
        time.sleep(2.0)
        if not waited:
            failures.append("the game ended before a task was left to run out")
    finally:
        record = desk.spoken()
        desk.close()

    print("spoken:")
    for line in record:
        print("   ", line)
    # Every task of the game in words, numbered without a gap, no operator sign read out.
    seen = {}
    for line in record:
        for t in TASK.finditer(line):
            seen.setdefault(int(t[1]), (int(t[2]), t[3], int(t[4])))
    numbers = sorted(seen)
    if not numbers or numbers != list(range(1, numbers[-1] + 1)):
        failures.append(f"tasks heard: {numbers}")
    if any(re.search(r"\d ?[/*] ?\d", line) for line in record):
        failures.append("an operator was read out as a sign")
    # Every task answered or run out has its verdict with its solution in words.
    verdicts = [v for line in record
                for v in re.finditer(r"(richtig|falsch), (\d+) (plus|minus|mal|geteilt durch) "
                                     r"(\d+) gleich ((minus )?\d+)\.", line)]
    for number in numbers[:-1]:
        a, op, b = seen[number]
        solution = f"{a} {op} {b} gleich {words(OPS[op](a, b))}"
        if not any(v[0].endswith(solution + ".") for v in verdicts):
            failures.append(f"no verdict heard for task {number} ({solution})")
    if "richtig" not in {v[1] for v in verdicts}:
        failures.append("no right answer heard")
    # The warning once, when the beeps start, and nothing for the seconds before.
    warnings = [line for line in record if "Noch 3 Sekunden" in line]
    if len(warnings) != 1:
        failures.append(f"{len(warnings)} warnings at three seconds")
    if any(re.search(r"Timer|Noch (\d+|[4-9]) Sekunden", line) and "Noch 3" not in line
           for line in record):
        failures.append("the seconds before the last three were read out")
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
