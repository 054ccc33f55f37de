"""The real game under a real window manager (openbox on Xvfb): sizes, frames and placement as a
player sees them. Set TALO_E2E_SHOTS to a folder to keep a screenshot of every window."""

import os
import re
import subprocess
import sys
import time
import unittest

import harness

BINARY = os.environ.get("TALO_BINARY", "")
SCREEN_W, SCREEN_H = 1024, 768
SETTINGS = ("[Name]\r\nName = tester\r\n[Schwierigkeit]\r\nSchwierigkeit = easy\r\n"
            "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n")
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 0x8, 0x10
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40


class DesktopTestCase(unittest.TestCase):
    def setUp(self):
        self.display = harness.Display()
        self.addCleanup(self.display.close)
        self.wm = harness.WindowManager(self.display)
        self.addCleanup(self.wm.close)
        self.folder = harness.make_folder()
        self.addCleanup(harness.remove_folder, self.folder)

    def start(self, settings=SETTINGS, **env):
        if settings is not None:
            with open(os.path.join(self.folder, "Info.prefs"), "wb") as f:
                f.write(settings.encode("cp1252"))
        game = harness.Game(BINARY, self.display, self.folder, env)
        self.addCleanup(game.kill)
        return game

    def run_x(self, game, *command):
        return subprocess.run(command, env=game.env, capture_output=True, text=True,
                              timeout=20).stdout

    def client(self, game, window):
        """The client area on the screen: x, y, width, height."""
        info = self.run_x(game, "xwininfo", "-id", str(window))
        value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height"))

    def frame(self, game, window, timeout=5.0):
        """The outer frame on the screen, from the manager's _NET_FRAME_EXTENTS."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.run_x(game, "xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
            found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
            if found:
                break
            self.assertLess(time.monotonic(), deadline, "no frame extents")
            time.sleep(0.05)
        left, right, top, bottom = map(int, found.groups())
        x, y, w, h = self.client(game, window)
        self.assertGreater(top, 0, "openbox gives every window a title bar")
        return x - left, y - top, w + left + right, h + top + bottom

    def wait_frame_at(self, game, window, expected, timeout=5.0):
        """Placement reaches the server a little after the window shows."""
        deadline = time.monotonic() + timeout
        while self.frame(game, window) != expected and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.frame(game, window), expected)

    def centred(self, width, height):
        return (SCREEN_W - width) // 2, (SCREEN_H - height) // 2, width, height

    def click_client(self, game, window, x, y):
        cx, cy, _, _ = self.client(game, window)
        game.xdo("mousemove", str(cx + x), str(cy + y))
        time.sleep(0.05)
        game.xdo("click", "1")

    def screenshot(self, game, name):
        folder = os.environ.get("TALO_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.run_x(game, "import", "-window", "root", os.path.join(folder, name + ".png"))


class GameWindow(DesktopTestCase):
    def test_client_area_and_centred_frame_at_every_build(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.assertEqual(self.client(game, window)[2:], (250, 303))
        outer = self.frame(game, window)
        self.wait_frame_at(game, window, self.centred(outer[2], outer[3]))
        self.screenshot(game, "game-window-1")

        # Moved away by the player, back in the centre at the next task.
        game.xdo("windowmove", str(window), "5", "40")
        time.sleep(0.3)
        self.assertNotEqual(self.frame(game, window)[:2], outer[:2])
        game.key(window, "Tab", "Tab", "space")  # field 23, button 24, press it
        game.wait_window("^Talo Maths Aufgabe Nr\\. 2$")
        self.assertEqual(self.client(game, window)[2:], (250, 303))
        self.wait_frame_at(game, window, outer)
        self.screenshot(game, "game-window-2")

    def test_window_manager_offers_no_maximise(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.frame(game, window)
        actions = self.run_x(game, "xprop", "-id", str(window), "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertIn("_NET_WM_ACTION_MOVE", actions)
        for refused in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                        "_NET_WM_ACTION_RESIZE"):
            self.assertNotIn(refused, actions)
        # Openbox offers minimising for every ordinary window whatever a program asks; what the
        # game asks for is no minimise and no maximise, in function and in decoration.
        hints = self.run_x(game, "xprop", "-id", str(window), "_MOTIF_WM_HINTS")
        flags, functions, decorations = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", hints)[:3]]
        self.assertEqual(functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE), 0, hints)
        self.assertEqual(decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE), 0, hints)
        self.assertEqual(flags & 0x3, 0x3, hints)


class CloseBox(DesktopTestCase):
    # Closing the game window by its close box ends the game with code 0, no signal needed.
    def test_close_box_ends_the_game(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        outer = self.frame(game, window)
        self.wait_frame_at(game, window, self.centred(outer[2], outer[3]))
        x, y, width, _ = outer
        top = self.client(game, window)[1] - y
        # The title bar of openbox's theme ends in the close box.
        game.xdo("mousemove", str(x + width - 10), str(y + top // 2))
        time.sleep(0.05)
        game.xdo("click", "1")
        try:
            code = game.wait_exit(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the game still runs after its close box was clicked")
        self.assertEqual(code, 0)


class KeyboardPlay(DesktopTestCase):
    def test_three_tasks_by_keyboard_only(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.xdo("windowactivate", "--sync", str(window))
        time.sleep(0.2)
        # No control has the focus after a build; an arrow key goes to button 24 first.
        plays = [
            ["Down", "Return"],  # 24 pressed with Return
            ["Right", "Right", "Down", "KP_Enter"],  # 24, 25, 28 pressed with the keypad's Enter
            ["Up", "Down", "Down", "Left", "Right", "Return"],  # 24, 27, 30, 30, 32 pressed
        ]
        for task, keys in enumerate(plays, start=1):
            game.wait_window(f"^Talo Maths Aufgabe Nr\\. {task}$")
            time.sleep(0.2)
            game.xdo("key", "--delay", "60", *keys)
            game.wait_window(f"^Talo Maths Aufgabe Nr\\. {task + 1}$")
        self.screenshot(game, "keyboard-play")
        # Each Enter judged once: the game stays at the fourth task.
        time.sleep(0.5)
        self.assertEqual(game.title(window), "Talo Maths Aufgabe Nr. 4")
        self.assertNotEqual(self.run_x(game, "cat", os.path.join(self.folder, "Aufgabe.txt")), "")


class OtherWindows(DesktopTestCase):
    def test_highscore_and_information_window_frames(self):
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.answer = lambda request: b"120\tAnna\r99\tM\xfcller\r"
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.frame(game, window)

        self.click_client(game, window, 155, 8)  # "Hilfe"
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")  # "Highscore"
        scores = game.wait_window("^Talo Zezez Highscore$")
        self.assertEqual(self.client(game, scores)[2:], (188, 380))
        self.wait_frame_at(game, scores, (220, 0) + self.frame(game, scores)[2:])
        self.screenshot(game, "highscore-window")

        self.click_client(game, window, 50, 8)  # "Talo Zezez Schwierigkeit"
        time.sleep(0.3)
        game.xdo("key", "Down", "Right", "Return")  # Einfach > Info über Einfach
        info = game.wait_window("^Talo Zezez auf Einfach Information$")
        self.assertEqual(self.client(game, info)[2:], (404, 80))
        self.wait_frame_at(game, info, (216, 149) + self.frame(game, info)[2:])
        self.screenshot(game, "information-window")

    def test_name_prompt_outer_size_centred(self):
        game = self.start(settings=None)
        question = game.wait_window("^Name$")
        self.frame(game, question)
        self.screenshot(game, "name-question")
        game.key(question, "Tab", "space")  # No
        deadline = time.monotonic() + 15
        while True:
            prompts = [w for w in game.windows("^Name$") if w != question]
            if prompts:
                break
            self.assertLess(time.monotonic(), deadline, "no name prompt")
            time.sleep(0.05)
        prompt = prompts[-1]
        self.wait_frame_at(game, prompt, (SCREEN_W // 2 - 150, SCREEN_H // 2 - 65, 300, 130))
        self.screenshot(game, "name-prompt")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
