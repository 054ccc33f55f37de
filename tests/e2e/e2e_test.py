"""End-to-end tests of the real game binary under Xvfb, driven by real X input."""

import crypt  # noqa: deprecated but still shipped; the system's crypt(3) checks the key
import os
import re
import sys
import time
import unittest
import urllib.error
import urllib.request

import harness

BINARY = os.environ.get("TALO_BINARY", "")
SERVER_BINARY = os.environ.get("TALO_SERVER_BINARY", "")
# The real server's database: an SQLite file by default, PostgreSQL when the fixture gives one.
SERVER_DB = os.environ.get("TALO_TEST_PG", "")
SCORE_KEY_TEXT = os.environ.get("TALO_SCORE_KEY", "")
CONTENT_TOP = 18  # the menu bar above the content area
HELP_MENU = (155, 9)  # the title "Hilfe" in the menu bar
SETTINGS = ("[Name]\r\nName = {name}\r\n[Schwierigkeit]\r\nSchwierigkeit = {level}\r\n"
            "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n")


def wait_until(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)


def answer_button_centre(slot):
    """Centre of answer button 24 + slot in the content area."""
    grid = {24: (10, 60), 25: (90, 60), 26: (170, 60), 27: (10, 100), 28: (90, 100),
            29: (170, 100), 30: (10, 140), 32: (90, 140), 33: (170, 140), 31: (10, 180),
            35: (90, 180), 37: (170, 180), 34: (10, 220), 36: (90, 220), 38: (170, 220)}
    x, y = grid[24 + slot]
    return x + 35, CONTENT_TOP + y + 15


class GameTestCase(unittest.TestCase):
    def setUp(self):
        self.display = harness.Display()
        self.folder = harness.make_folder()
        self.games = []

    def tearDown(self):
        for game in self.games:
            game.kill()
        self.display.close()
        harness.remove_folder(self.folder)

    def start(self, **env):
        game = harness.Game(BINARY, self.display, self.folder, env)
        self.games.append(game)
        return game

    def write_settings(self, name="tester", level="medium"):
        with open(os.path.join(self.folder, "Info.prefs"), "wb") as f:
            f.write(SETTINGS.format(name=name, level=level).encode("cp1252"))

    def play_until_game_over(self, game):
        """Answers with the first button until the play-again question shows, and returns it.
        A right answer on the way only makes the game longer."""
        game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        deadline = time.monotonic() + 90
        x, y = answer_button_centre(0)
        while not game.windows("^Nochmal \\?$"):
            self.assertLess(time.monotonic(), deadline, "the game did not end")
            windows = game.windows("^Talo Maths Aufgabe Nr\\.")
            if windows:
                game.click(windows[-1], x, y)
            time.sleep(0.15)
        return game.wait_window("^Nochmal \\?$")

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()


class FirstStart(GameTestCase):
    def test_first_start_then_second_start(self):
        game = self.start()
        question = game.wait_window("^Name$")
        # The proposal is stored before the player answers.
        self.assertEqual(self.read("Info.prefs"),
                         b"[Name]\r\nName = tester\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
                         b"[start]\r\nstart = first\r\n[sound]\r\nsound = an\r\n")
        game.key(question, "Return")  # Yes is the default button
        notice = game.wait_window("^Info zu Talo Zezez Spielstart Meldung$")
        game.key(notice, "Return")
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.assertIn(b"[start]\r\nstart = normal\r\n", self.read("Info.prefs"))
        self.assertEqual(self.read("Aufgabe.txt"), b"")
        self.assertEqual(game.title(window), "Talo Maths Aufgabe Nr. 1")
        game.key(window, "alt+F4")
        game.proc.terminate()
        self.assertEqual(game.wait_exit(), 0)

        # A second start asks nothing and goes straight to the first task.
        again = self.start()
        again.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        self.assertEqual(again.windows("^Name$"), [])
        self.assertEqual(again.windows("^Info zu Talo Zezez"), [])


class Signals(GameTestCase):
    # A logout or Ctrl+C ends the game with code 0, also while a dialog holds the loop.
    def test_terminate_in_the_game_and_in_a_dialog(self):
        self.write_settings()
        game = self.start()
        game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.proc.terminate()
        self.assertEqual(game.wait_exit(timeout=30), 0)

        os.remove(os.path.join(self.folder, "Info.prefs"))
        asking = self.start()
        asking.wait_window("^Name$")
        asking.proc.send_signal(2)  # SIGINT
        self.assertEqual(asking.wait_exit(timeout=30), 0)


class NoSound(GameTestCase):
    # Without any audio device the game plays on and says nothing about it.
    def test_no_audio_device(self):
        self.write_settings(level="easy")
        game = self.start(SDL_AUDIODRIVER="none-such-driver")
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.click(window, *answer_button_centre(0))
        game.wait_window("^Talo Maths Aufgabe Nr\\. 2$")
        open_titles = [game.title(w) for w in game.windows(".")]
        self.assertEqual([t for t in open_titles if t], ["Talo Maths Aufgabe Nr. 2"])
        game.proc.terminate()
        self.assertEqual(game.wait_exit(), 0)


class Highscore(GameTestCase):
    def test_game_over_submits_once_and_shows_the_top_ten(self):
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        listing = b"120\tAnna\r99\tM\xfcller\r"
        server.answer = lambda request: listing if b"?from=" in request else b"TRUE"
        self.write_settings(level="insame")
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        again = self.play_until_game_over(game)

        self.assertEqual(len(server.requests), 1)
        request = server.requests[0]
        match = re.fullmatch(
            rb"GET http://localhost/Talo-zezez/Highscore\.php\?Points=(\d+)&Name=tester&Key=(\S{13})"
            rb" HTTP/1\.0\r\n\r\n", request)
        self.assertIsNotNone(match, request)
        points, key = match.group(1).decode(), match.group(2).decode()
        self.assertEqual(key, crypt.crypt(points + "tester", SCORE_KEY_TEXT[:2]))

        game.key(again, "Tab", "space")  # No
        game.wait_window("^Talo Zezez Highscore$")
        self.assertEqual(len(server.requests), 2)
        self.assertEqual(server.requests[1],
                         b"GET http://localhost/Talo-zezez/Highscore.php?from=1 HTTP/1.0\r\n\r\n")
        # The finished game submits nothing more.
        time.sleep(1.0)
        self.assertEqual(len(server.requests), 2)

    def test_a_score_kept_while_the_server_was_down_goes_at_the_next_start(self):
        self.write_settings(level="insame")
        game = self.start(TALO_ZEZEZ_PORT="9")  # nothing listens on the discard port
        self.play_until_game_over(game)
        kept = self.read("Highscore-Nachtrag.txt")
        self.assertRegex(kept, rb"^\d+ tester\r\n$")
        game.kill()

        server = harness.ScoreServer()
        self.addCleanup(server.close)
        again = self.start(TALO_ZEZEZ_PORT=str(server.port))
        again.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        # It goes in the background once the first task is on screen.
        wait_until(lambda: server.requests, "the kept score was never sent")
        time.sleep(0.5)
        self.assertEqual(len(server.requests), 1)
        self.assertTrue(server.requests[0].startswith(
            b"GET http://localhost/Talo-zezez/Highscore.php?Points=" + kept.split(b" ")[0]
            + b"&Name=tester&Key="), server.requests[0])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Highscore-Nachtrag.txt")))

    def test_highscore_menu_without_a_server_shows_the_error(self):
        self.write_settings()
        game = self.start(TALO_ZEZEZ_PORT="9")  # nothing listens on the discard port
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.click(window, *HELP_MENU)
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")
        error = game.wait_window("^Fehler$")
        game.key(error, "Return")
        game.wait_gone("^Fehler$")
        self.assertEqual(game.windows("^Talo Zezez Highscore$"), [])


class Responsiveness(GameTestCase):
    def test_the_game_answers_its_window_manager_while_a_request_waits(self):
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.answer = lambda request: b"120\tAnna\r"
        server.delay = 4.0
        self.write_settings()
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        # Closed in the test: after tearDown the display is gone, and Xlib exits on that.
        ping = harness.WindowManagerPing(self.display.name)
        try:
            self.check_ping_during_a_slow_request(game, server, window, ping)
        finally:
            ping.close()

    def check_ping_during_a_slow_request(self, game, server, window, ping):
        self.assertIsNotNone(ping.ping(window, 5.0), "no answer to a ping even when idle")

        game.click(window, *HELP_MENU)  # then "Highscore"
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")
        deadline = time.monotonic() + 5
        while not server.requests:
            self.assertLess(time.monotonic(), deadline, "the list was never asked for")
            time.sleep(0.02)

        took = ping.ping(window, 1.0)
        self.assertIsNotNone(took, "the game did not answer the ping while the request waited")
        # A click during the wait is not lost and not run early: it runs after the request.
        x, y = answer_button_centre(0)
        game.click(window, x, y)
        time.sleep(0.3)
        self.assertEqual(game.windows("^Talo Zezez Highscore$"), [])
        self.assertTrue(game.windows("^Talo Maths Aufgabe Nr\\. 1$"))
        game.wait_window("^Talo Zezez Highscore$", timeout=30)
        game.wait_window("^Talo Maths Aufgabe Nr\\. 2$", timeout=30)


class RealServer(GameTestCase):
    """The game against the project's own highscore server."""

    def setUp(self):
        # Before the display starts: a skip in setUp runs no tearDown to end it.
        if not SERVER_BINARY:
            self.skipTest("no server binary given")
        super().setUp()
        db = SERVER_DB or os.path.join(self.folder, "scores.sqlite")
        # A port of its own choosing, read from its log: one picked here could be taken by
        # another program before the server binds it.
        log = os.path.join(self.folder, "server.log")
        with open(log, "wb") as out:
            self.server = harness.subprocess.Popen(
                [SERVER_BINARY, "--listen", "127.0.0.1", "--port", "0", "--db", db, "--quiet"],
                stderr=out)
        self.addCleanup(self.server.wait, 10)
        self.addCleanup(self.server.terminate)
        deadline = time.monotonic() + 30
        while True:
            m = re.search(rb"listening on port (\d+)", open(log, "rb").read())
            if m:
                self.port = int(m.group(1))
                break
            self.assertIsNone(self.server.poll(), open(log, "rb").read())
            self.assertLess(time.monotonic(), deadline, "the server did not start")
            time.sleep(0.05)

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=5) as r:
            return r.read()

    def submit(self, query):
        try:
            return self.get("/Talo-zezez/Highscore.php?" + query)
        except urllib.error.HTTPError as refused:
            return refused.read()

    def entries(self):
        return self.get("/Talo-zezez/Highscore.php?from=1").split(b"\r")[:-1]

    def test_an_empty_board_opens_an_empty_top_ten(self):
        if SERVER_DB:
            self.skipTest("the shared PostgreSQL database holds the other tests' scores")
        self.assertEqual(self.get("/Talo-zezez/Highscore.php?from=1"), b"\n")
        self.write_settings()
        game = self.start(TALO_ZEZEZ_PORT=str(self.port))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.click(window, *HELP_MENU)
        time.sleep(0.3)
        game.xdo("key", "Down", "Down", "Down", "Down", "Return")  # "Highscore"
        game.wait_window("^Talo Zezez Highscore$")
        self.assertEqual(game.windows("^Fehler$"), [])

    def test_a_finished_game_reaches_the_top_ten(self):
        name = f"e2e{os.getpid()}"
        self.write_settings(name=name, level="insame")
        game = self.start(TALO_ZEZEZ_PORT=str(self.port))
        game.key(self.play_until_game_over(game), "Tab", "space")  # No
        game.wait_window("^Talo Zezez Highscore$")
        mine = [e for e in self.entries() if e.split(b"\t")[1:2] == [name.encode()]]
        self.assertEqual(len(mine), 1, self.entries())

        # A forged key and a name with a TAB are refused and change nothing.
        before = self.entries()
        self.assertEqual(self.submit(f"Points=99999&Name={name}&Key=abcdefghijklm"), b"FALSE #2")
        key = crypt.crypt("1%09x", SCORE_KEY_TEXT[:2])
        self.assertEqual(self.submit(f"Points=1&Name=%09x&Key={key}"), b"FALSE #1")
        self.assertEqual(self.entries(), before)


class LevelChoice(GameTestCase):
    def test_level_from_the_menu_restarts_the_game(self):
        self.write_settings(level="medium")
        game = self.start()
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.click(window, 60, 10)  # "Talo Zezez Schwierigkeit"
        time.sleep(0.3)
        game.xdo("key", "Down", "Right", "Down", "Return")  # Einfach > Auswählen
        self.assertEqual(game.wait_exit(), 0)
        self.assertIn(b"[Schwierigkeit]\r\nSchwierigkeit = easy\r\n", self.read("Info.prefs"))
        # The new instance comes up on its own.
        deadline = time.monotonic() + 15
        while not game.windows("^Talo Maths Aufgabe Nr\\. 1$"):
            self.assertLess(time.monotonic(), deadline, "no new instance")
            time.sleep(0.05)



class Seams(GameTestCase):
    """Where the game's parts meet: the loop, the requests that hold it, the kept scores."""

    def test_clicks_while_a_late_server_takes_the_score_belong_to_the_finished_game(self):
        # The score is answered after 3 s; the player goes on clicking answer buttons all the
        # while, then says Yes. The new game starts on task 1, untouched by those clicks.
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.delay = 3.0
        self.write_settings(level="insame")
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        deadline = time.monotonic() + 90
        clicks_during_the_wait = 0
        while not game.windows("^Nochmal \\?$"):
            self.assertLess(time.monotonic(), deadline, "the game did not end")
            for slot in (0, 1, 2):
                game.click(window, *answer_button_centre(slot))
                time.sleep(0.1)
            if server.requests:
                clicks_during_the_wait += 3
        self.assertGreaterEqual(clicks_during_the_wait, 9)
        again = game.wait_window("^Nochmal \\?$")
        game.key(again, "Return")  # Ja
        game.wait_gone("^Nochmal \\?$")
        time.sleep(1.0)  # time for any queued click to be judged
        self.assertEqual(game.title(window), "Talo Maths Aufgabe Nr. 1")
        # Any answer judged in the new game would have stored its solution here.
        self.assertEqual(self.read("Aufgabe.txt"), b"")
        self.assertEqual(len(server.requests), 1)
        # The new game takes answers again.
        game.click(window, *answer_button_centre(0))
        game.wait_window("^Talo Maths Aufgabe Nr\\. 2$", timeout=30)

    def test_ten_kept_scores_and_a_silent_server_do_not_hold_the_start(self):
        silent = harness.SilentServer()
        self.addCleanup(silent.close)
        self.write_settings(level="easy")
        kept_path = os.path.join(self.folder, "Highscore-Nachtrag.txt")
        kept = b"".join(b"%d tester\r\n" % (10 * i) for i in range(10))

        def first_window(with_kept):
            if with_kept:
                with open(kept_path, "wb") as f:
                    f.write(kept)
            elif os.path.exists(kept_path):
                os.remove(kept_path)
            start = time.monotonic()
            game = self.start(TALO_ZEZEZ_PORT=str(silent.port))
            game.wait_window("^Talo Maths Aufgabe Nr\\. 1$", timeout=30)
            took = time.monotonic() - start
            return game, took

        plain, kept_start = [], []
        for _ in range(2):
            game, took = first_window(False)
            plain.append(took)
            game.kill()
            game, took = first_window(True)
            kept_start.append(took)
            if len(kept_start) < 2:
                game.kill()
        self.assertLess(max(kept_start), max(plain) + 1.0, (plain, kept_start))
        # The game takes answers while the oldest kept score waits for its answer.
        window = game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.click(window, *answer_button_centre(0))
        game.wait_window("^Talo Maths Aufgabe Nr\\. 2$", timeout=30)
        # The oldest went out and its answer was lost: not sent again, as the server may
        # have it. The other nine wait for a server that answers.
        wait_until(lambda: open(kept_path, "rb").read().count(b"\n") == 9,
                   "the silent round did not end after its first score", timeout=15)
        time.sleep(1.0)
        self.assertEqual(open(kept_path, "rb").read(), kept.split(b"\r\n", 1)[1])

    def test_a_score_the_server_could_not_store_now_is_kept_and_sent_again(self):
        server = harness.ScoreServer()
        self.addCleanup(server.close)
        server.answer = lambda request: b"FALSE #3"
        server.status = lambda request: b"503 Service Unavailable"
        self.write_settings(level="insame")
        game = self.start(TALO_ZEZEZ_PORT=str(server.port))
        self.play_until_game_over(game)
        kept = self.read("Highscore-Nachtrag.txt")
        self.assertRegex(kept, rb"^\d+ tester\r\n$")
        game.kill()

        # A refusal for good (FALSE #2) is not kept.
        server.answer = lambda request: b"FALSE #2"
        server.status = lambda request: b"403 Forbidden"
        os.remove(os.path.join(self.folder, "Highscore-Nachtrag.txt"))
        refused = self.start(TALO_ZEZEZ_PORT=str(server.port))
        self.play_until_game_over(refused)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Highscore-Nachtrag.txt")))
        refused.kill()

        # The kept one goes again once the server takes scores.
        with open(os.path.join(self.folder, "Highscore-Nachtrag.txt"), "wb") as f:
            f.write(kept)
        server.answer = lambda request: b"TRUE"
        server.status = lambda request: b"200 OK"
        before = len(server.requests)
        again = self.start(TALO_ZEZEZ_PORT=str(server.port))
        again.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        wait_until(lambda: len(server.requests) > before, "the kept score was not sent again")
        self.assertIn(b"?Points=" + kept.split(b" ")[0] + b"&Name=tester&Key=",
                      server.requests[before])
        wait_until(lambda: not os.path.exists(os.path.join(self.folder,
                                                           "Highscore-Nachtrag.txt")),
                   "the sent score stayed kept")

    def test_asked_for_wayland_without_a_compositor_or_plugin_it_comes_up_on_x(self):
        self.write_settings()
        game = self.start(QT_QPA_PLATFORM="wayland")
        game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        game.proc.terminate()
        self.assertEqual(game.wait_exit(), 0)

    def test_german_captions_on_english_and_c_desktops(self):
        # "&Ja" answers to J (Qt's English "&Yes" would not); the German captions come from
        # one translation, "Nein" with them.
        for lang in ("en_US.UTF-8", "C"):
            with self.subTest(LANG=lang):
                prefs = os.path.join(self.folder, "Info.prefs")
                if os.path.exists(prefs):
                    os.remove(prefs)
                game = self.start(LANG=lang, LC_ALL=lang)
                question = game.wait_window("^Name$")
                game.key(question, "j")
                game.wait_window("^Info zu Talo Zezez Spielstart Meldung$", timeout=30)
                game.kill()


def thread_switches(pid):
    """Voluntary context switches of each thread of a process, by thread name."""
    switches = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches"):
                    switches[name] = switches.get(name, 0) + int(line.split()[1])
    return switches


class Idle(GameTestCase):
    # Waiting for an answer with the music off, the game wakes once per countdown second and
    # its X reader thread not at all; its first window needed no image plugin.
    def test_waiting_for_an_answer(self):
        with open(os.path.join(self.folder, "Info.prefs"), "wb") as f:
            settings = SETTINGS.format(name="tester", level="easy")
            f.write(settings.replace("sound = an", "sound = aus").encode("cp1252"))
        game = self.start()
        game.wait_window("^Talo Maths Aufgabe Nr\\. 1$")
        with open(f"/proc/{game.proc.pid}/maps") as f:
            plugins = {line.split()[-1] for line in f if "/imageformats/" in line}
        self.assertEqual(plugins, set())
        time.sleep(1.5)
        seconds = 4
        before = thread_switches(game.proc.pid)
        time.sleep(seconds)
        after = thread_switches(game.proc.pid)
        woken = {name: after[name] - before.get(name, 0) for name in after}
        self.assertLessEqual(woken.get("QXcbEventQueue", 0), 1, woken)
        self.assertGreaterEqual(woken.get("talo-zezez", 0), seconds - 1, woken)
        self.assertLessEqual(woken.get("talo-zezez", 0), 2 * (seconds + 1), woken)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BINARY = sys.argv.pop(1)
    if len(sys.argv) > 1:
        SCORE_KEY_TEXT = sys.argv.pop(1)
    unittest.main(verbosity=2)
