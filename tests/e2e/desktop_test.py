"""The real game under a real window manager (openbox on Xvfb): sizes, frames and placement as a
player sees them. Set TALO_E2E_SHOTS to a folder to keep a screenshot of every window."""

import os
import re
import shutil
import subprocess
import tempfile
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
# Top-left corners of answer buttons 24 to 38 in the content area; each is 70 x 30.
BUTTONS = [(10, 60), (90, 60), (170, 60), (10, 100), (90, 100), (170, 100), (10, 140), (10, 180),
           (90, 140), (170, 140), (10, 220), (90, 180), (90, 220), (170, 180), (170, 220)]
GREEN, RED, WHITE = (115, 226, 111), (255, 0, 0), (255, 255, 255)


class Shot:
    """The screen's pixels, read once."""

    def __init__(self, env):
        size = subprocess.run(["xdpyinfo"], env=env, capture_output=True, text=True,
                              timeout=20).stdout
        self.width, self.height = map(int, re.search(r"dimensions:\s+(\d+)x(\d+)", size).groups())
        self.data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                                   capture_output=True, timeout=30).stdout
        assert len(self.data) == self.width * self.height * 3, "screenshot size"

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, x, y, w, h):
        return [self.pixel(x + dx, y + dy) for dy in range(h) for dx in range(w)]

    def dark(self, x, y, w, h):
        """Pixels of the game's black text: dark whatever the background."""
        return sum(1 for r, g, b in self.pixels(x, y, w, h) if 0.3 * r + 0.59 * g + 0.11 * b < 96)

    def ink_width(self, x, y, w, h):
        """How wide the dark text in the box is, from its first to its last dark column."""
        columns = [dx for dx in range(w)
                   if any(sum(self.pixel(x + dx, y + dy)) < 300 for dy in range(h))]
        return columns[-1] - columns[0] + 1 if columns else 0


class DesktopTestCase(unittest.TestCase):
    SCREEN = f"{SCREEN_W}x{SCREEN_H}"

    def setUp(self):
        self.display = harness.Display(size=self.SCREEN)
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

    def frame(self, game, window, timeout=30.0):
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

    def wait_frame_at(self, game, window, expected, timeout=30.0):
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

    def content_origin(self, game, window, shot):
        """The top-left corner of the content area below the menu bar: the first white row."""
        x, y, _, h = self.client(game, window)
        for dy in range(h):
            if shot.pixel(x + 5, y + dy) == WHITE:
                return x, y + dy
        self.fail("no white content area")

    def open_name_prompt(self, game, shot=None):
        """Answers No to the name question; the prompt that follows."""
        question = game.wait_window("^Name$")
        self.frame(game, question)
        if shot:
            self.screenshot(game, shot)
        game.key(question, "Tab", "space")  # No
        deadline = time.monotonic() + 30
        while True:
            prompts = [w for w in game.windows("^Name$") if w != question]
            if prompts:
                return prompts[-1]
            self.assertLess(time.monotonic(), deadline, "no name prompt")
            time.sleep(0.05)

    def open_highscore(self, game, window, scale=1):
        self.click_client(game, window, 155 * scale, 8 * scale)  # "Hilfe"
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")  # "Highscore"
        return game.wait_window("^Talo Zezez Highscore$")

    def open_information(self, game, window, scale=1):
        self.click_client(game, window, 50 * scale, 8 * scale)  # "Talo Zezez Schwierigkeit"
        time.sleep(0.3)
        game.xdo("key", "Down", "Right", "Return")  # Einfach > Info über Einfach
        return game.wait_window("^Talo Zezez auf Einfach Information$")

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
            code = game.wait_exit(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the game still runs after its close box was clicked")
        self.assertEqual(code, 0)


class KeyboardPlay(DesktopTestCase):
    def test_three_tasks_by_keyboard_only(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.xdo("windowactivate", "--sync", str(window))
        time.sleep(0.2)
        # Button 24 has the focus at the start, and a new task keeps it in its place.
        plays = [
            ["Down", "Return"],  # 27 pressed with Return
            ["Right", "Right", "Down", "KP_Enter"],  # 28, 29, 33 pressed with the keypad's Enter
            ["Up", "Down", "Down", "Left", "Right", "Return"],  # 29, 33, 37, 35, 37 pressed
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


class FocusFrame(DesktopTestCase):
    # Button 24 holds the focus from the start without a frame; the first arrow key of a run
    # shows the frame of the button it reaches.
    def test_first_arrow_key_draws_the_frame(self):
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.xdo("windowactivate", "--sync", str(window))
        time.sleep(0.3)
        before = Shot(game.env)
        cx, cy = self.content_origin(game, window, before)
        first = (cx + BUTTONS[0][0], cy + BUTTONS[0][1], 70, 30)
        below = (cx + BUTTONS[3][0], cy + BUTTONS[3][1], 70, 30)
        game.xdo("key", "Down")
        time.sleep(0.5)
        after = Shot(game.env)
        self.screenshot(game, "focus-after-first-arrow")
        changed = sum(1 for a, b in zip(before.pixels(*below), after.pixels(*below)) if a != b)
        self.assertGreater(changed, 20, "button 27 looks the same with the focus")
        self.assertEqual(before.pixels(*first), after.pixels(*first),
                         "button 24 showed a focus frame before the keyboard was used")
        self.assertEqual(game.title(window), "Talo Maths Aufgabe Nr. 1")


class OwnColours(DesktopTestCase):
    """The game window keeps its own colours, texts included, under a dark desktop palette."""

    def palette_env(self, name):
        if name == "qt6ct":
            config = tempfile.mkdtemp(prefix="talo-qt6ct-")
            self.addCleanup(shutil.rmtree, config, True)
            os.makedirs(os.path.join(config, "qt6ct"))
            with open(os.path.join(config, "qt6ct", "qt6ct.conf"), "w") as f:
                f.write("[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                        "custom_palette=true\nstyle=Fusion\n")
            return {"QT_QPA_PLATFORMTHEME": "qt6ct", "XDG_CONFIG_HOME": config}
        if name == "gtk3":
            return {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:dark",
                    "NO_AT_BRIDGE": "1"}
        return {}

    def answer(self, game, window, shot, origin, narrowest):
        """Presses the answer button whose number is narrowest (the smallest number, the
        right one, almost always) or widest (a wrong one)."""
        widths = [shot.ink_width(origin[0] + x + 4, origin[1] + y + 6, 62, 18) for x, y in BUTTONS]
        pick = (min if narrowest else max)(range(len(BUTTONS)), key=lambda i: widths[i])
        x, y = BUTTONS[pick]
        game.xdo("mousemove", str(origin[0] + x + 35), str(origin[1] + y + 15))
        time.sleep(0.05)
        game.xdo("click", "1")

    def check_palette(self, name):
        game = self.start(**self.palette_env(name))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.frame(game, window)
        time.sleep(0.5)
        shot = Shot(game.env)
        origin = self.content_origin(game, window, shot)
        ox, oy = origin
        x, y, _, _ = self.client(game, window)
        menu = shot.pixels(x + 200, y + 2, 40, 4)  # the menu bar right of its titles
        light = sum(0.3 * r + 0.59 * g + 0.11 * b for r, g, b in menu) / len(menu)
        self.assertEqual(light < 100, name != "light", f"menu bar brightness {light:.0f}")
        self.assertGreater(shot.dark(ox + 12, oy + 32, 86, 16), 15, "task text")
        self.assertGreater(shot.dark(ox + 10, oy + 10, 90, 20), 40, "label above it")
        self.assertGreater(shot.dark(ox + 14, oy + 64, 62, 22), 5, "answer button")
        self.screenshot(game, f"colours-{name}-task-1")

        seen = {}
        for task in range(1, 10):
            want_right = RED in seen
            self.answer(game, window, shot, origin, narrowest=want_right)
            game.wait_window(f"^Talo Maths Aufgabe Nr\\. {task + 1}$")
            time.sleep(0.5)
            shot = Shot(game.env)
            field = shot.pixels(ox + 122, oy + 32, 116, 16)
            colour = GREEN if field.count(GREEN) > field.count(RED) else RED
            self.assertGreater(field.count(colour), 500, "the field shows its verdict")
            self.assertGreater(shot.dark(ox + 122, oy + 32, 116, 16), 15, f"text on {colour}")
            if colour not in seen:
                self.screenshot(game, f"colours-{name}-{'right' if colour == GREEN else 'wrong'}")
            seen[colour] = True
            if len(seen) == 2:
                break
        self.assertEqual(len(seen), 2, "a right and a wrong answer")

    def test_light_palette(self):
        self.check_palette("light")

    def test_qt6ct_dark_palette(self):
        self.check_palette("qt6ct")

    def test_gtk3_dark_palette(self):
        self.check_palette("gtk3")


class OtherWindows(DesktopTestCase):
    def test_highscore_and_information_window_frames(self):
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.answer = lambda request: b"120\tAnna\r99\tM\xfcller\r"
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.frame(game, window)

        scores = self.open_highscore(game, window)
        self.assertEqual(self.client(game, scores)[2:], (188, 380))
        self.wait_frame_at(game, scores, (220, 0) + self.frame(game, scores)[2:])
        self.screenshot(game, "highscore-window")

        info = self.open_information(game, window)
        self.assertEqual(self.client(game, info)[2:], (404, 80))
        self.wait_frame_at(game, info, (216, 149) + self.frame(game, info)[2:])
        self.screenshot(game, "information-window")

    def test_name_prompt_outer_size_centred(self):
        game = self.start(settings=None)
        prompt = self.open_name_prompt(game, shot="name-question")
        self.wait_frame_at(game, prompt, (SCREEN_W // 2 - 150, SCREEN_H // 2 - 65, 300, 130))
        self.screenshot(game, "name-prompt")


class ScaleFactorTwo(DesktopTestCase):
    """At QT_SCALE_FACTOR=2 every window stands where the layout puts it, in device pixels twice
    the layout's. Qt sizes a client in whole logical pixels, so where the frame's borders add up
    to an odd number of device pixels the outer size may be one device pixel short; no more."""

    SCALE = 2
    SCREEN = "2048x1536"  # room for every window at twice its size

    def assert_near(self, game, window, expected):
        deadline = time.monotonic() + 5
        while True:
            got = self.frame(game, window)
            off = [abs(a - b) for a, b in zip(got, expected)]
            if got[:2] == expected[:2] and max(off) <= 1:
                return got
            if time.monotonic() > deadline:
                self.fail(f"frame {got}, layout {expected}")
            time.sleep(0.05)

    def test_windows_at_twice_their_layout(self):
        s = self.SCALE
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.answer = lambda request: b"120\tAnna\r99\tM\xfcller\r"
        game = self.start(TALO_ZEZEZ_PORT=str(server.port), QT_SCALE_FACTOR=str(s))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.assertEqual(self.client(game, window)[2:], (250 * s, 303 * s))
        outer = self.frame(game, window)
        centred = ((2048 - outer[2]) // 2, (1536 - outer[3]) // 2, outer[2], outer[3])
        self.assert_near(game, window, centred)
        self.screenshot(game, "scale2-game-window")

        scores = self.open_highscore(game, window, s)
        self.assertEqual(self.client(game, scores)[2:], (188 * s, 380 * s))
        got = self.frame(game, scores)
        self.assert_near(game, scores, (220 * s, 0, got[2], got[3]))
        self.screenshot(game, "scale2-highscore-window")

        info = self.open_information(game, window, s)
        self.assertEqual(self.client(game, info)[2:], (404 * s, 80 * s))
        got = self.frame(game, info)
        self.assert_near(game, info, (216 * s, 149 * s, got[2], got[3]))
        self.screenshot(game, "scale2-information-window")

    def test_name_prompt_at_twice_its_layout(self):
        s = self.SCALE
        game = self.start(settings=None, QT_SCALE_FACTOR=str(s))
        prompt = self.open_name_prompt(game)
        width, height = 2048 // s, 1536 // s  # the screen in Qt's pixels
        self.assert_near(game, prompt, ((width // 2 - 150) * s, (height // 2 - 65) * s,
                                             300 * s, 130 * s))
        self.screenshot(game, "scale2-name-prompt")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
