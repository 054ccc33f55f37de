#!/usr/bin/env python3
"""package_test.py BUILD_DIR VERSION: builds the two Debian packages the way a distributor does
(scripts/package.sh, dpkg-buildpackage), checks them with lintian and against what the game
needs at run time, then plays the game unpacked from its package as a desktop and a shell
start it."""

import glob
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

BUILD, VERSION = sys.argv[1], sys.argv[2]
LIBRARIES = {
    "talo-zezez": ("libc6", "libstdc++6", "libqt6widgets6", "libsdl2-mixer-2.0-0", "libcrypt1"),
    "talo-zezez-server": ("libc6", "libstdc++6", "libsqlite3-0", "libpqxx", "libcrypt1"),
}
GAME_WINDOW = "^Talo Maths Aufgabe Nr\\. 1$"
SETTINGS = ("[Name]\r\nName = tester\r\n[Schwierigkeit]\r\nSchwierigkeit = {level}\r\n"
            "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n")
# Data files the game opens by name: fonts, Qt's translations, the MIDI soundfont.
NAMED_DATA = re.compile(r"\.(ttf|otf|ttc|pfb|qm|sf2|sf3)$")
FONT = re.compile(r"\.(ttf|otf|ttc|pfb)$")


def opened_data(trace, root):
    """The data files outside `root` the traced program opened so far."""
    opened = set()
    with open(trace) as f:
        for line in f:
            m = re.search(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)"', line)
            if m and NAMED_DATA.search(m.group(1)) and not m.group(1).startswith(root):
                opened.add(m.group(1))
    return opened


def every_kind(opened):
    """Two fonts, the captions and a soundfont among them."""
    kinds = {os.path.splitext(p)[1] for p in opened}
    return (sum(1 for p in opened if FONT.search(p)) >= 2 and ".qm" in kinds
            and bool(kinds & {".sf2", ".sf3"}))


def wait_for(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def clauses(depends):
    """A Depends field as a list of clauses, each the set of package names it accepts."""
    return [{alt.split()[0] for alt in clause.split("|")}
            for clause in depends.split(",") if clause.strip()]


def owner(path):
    """The installed package that holds `path`, after links (e.g. an alternative) are followed."""
    real = os.path.realpath(path)
    out = subprocess.run(["dpkg-query", "-S", real], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return out.stdout.split(":")[0].strip()


def provided_by(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Provides}", package], capture_output=True,
                         text=True).stdout
    return {p.split()[0] for p in out.split(",") if p.strip()}


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="talo-package-")
        env = dict(os.environ)
        # A fixed build folder lets ccache, where installed, reuse the last package build.
        if os.path.isdir("/usr/lib/ccache"):
            env["PATH"] = "/usr/lib/ccache:" + env["PATH"]
        log = os.path.join(cls.tmp, "package.log")
        with open(log, "w") as f:
            built = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package.sh"),
                                    os.path.join(cls.tmp, "dist"),
                                    os.path.join(BUILD, "package")],
                                   env=env, stdout=f, stderr=subprocess.STDOUT)
        if built.returncode != 0:
            with open(log) as f:
                sys.stderr.write(f.read()[-8000:])
            raise AssertionError(f"package.sh failed ({built.returncode})")
        cls.debs = {name: os.path.join(cls.tmp, "dist", f"{name}_{VERSION}_amd64.deb")
                    for name in LIBRARIES}
        # Both packages in one private root, as apt-get installs them together.
        cls.root = os.path.join(cls.tmp, "root")
        for name in ("talo-zezez", "talo-zezez-server"):
            subprocess.run(["dpkg-deb", "-x", cls.debs[name], cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def contents(self, name):
        return subprocess.run(["dpkg-deb", "-c", self.debs[name]], check=True,
                              capture_output=True, text=True).stdout

    # Debian's own checker finds nothing to complain about, not even a warning.
    def test_lintian_is_clean(self):
        out = subprocess.run(["lintian", "--fail-on", "error,warning", *self.debs.values()],
                             capture_output=True, text=True)
        complaints = [line for line in out.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(complaints, [], out.stdout)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    # Each package carries the project's licence statement as it is in the source.
    def test_each_package_carries_the_licence(self):
        with open(os.path.join(SOURCE, "debian", "copyright"), encoding="utf-8") as f:
            expected = f.read()
        for name, deb in self.debs.items():
            unpacked = os.path.join(self.tmp, "doc-" + name)
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
            with open(os.path.join(unpacked, "usr", "share", "doc", name, "copyright"),
                      encoding="utf-8") as f:
                self.assertEqual(f.read(), expected, name)

    def test_each_package_depends_on_its_libraries(self):
        for name, libraries in LIBRARIES.items():
            names = set().union(*clauses(control_field(self.debs[name], "Depends")))
            for lib in libraries:
                self.assertTrue(any(n.startswith(lib) for n in names),
                                f"{name} does not depend on {lib}: {names}")

    # A game goes to /usr/games, its man page to section 6, compressed; the server to sbin.
    def test_layout_of_a_debian_game(self):
        game = self.contents("talo-zezez")
        self.assertRegex(game, r" \./usr/games/talo-zezez\n")
        self.assertRegex(game, r" \./usr/share/man/man6/talo-zezez\.6\.gz\n")
        self.assertNotIn("./usr/bin/", game)
        server = self.contents("talo-zezez-server")
        for path in ("./usr/sbin/talo-zezez-server", "./lib/systemd/system/talo-zezez-server.service",
                     "./etc/default/talo-zezez-server",
                     "./usr/share/man/man8/talo-zezez-server.8.gz"):
            self.assertRegex(server, " " + re.escape(path) + "\n")
        conffiles = subprocess.run(["dpkg-deb", "-I", self.debs["talo-zezez-server"],
                                    "conffiles"], check=True, capture_output=True,
                                   text=True).stdout
        self.assertRegex(conffiles, r"/etc/default/talo-zezez-server\n")
        game_conffiles = subprocess.run(["dpkg-deb", "-I", self.debs["talo-zezez"], "conffiles"],
                                        check=True, capture_output=True, text=True).stdout
        self.assertEqual(game_conffiles, "/etc/talo-zezez/highscore.conf\n")
        self.assertIn("qt6-wayland", control_field(self.debs["talo-zezez"], "Recommends"))

    # Removal stops the service; purge forgets its enablement (dpkg itself drops the
    # conffile). The scripts run with systemd faked as running and its tools recording.
    def test_server_removal_stops_and_purge_disables_the_service(self):
        scripts = os.path.join(self.tmp, "control")
        subprocess.run(["dpkg-deb", "-e", self.debs["talo-zezez-server"], scripts], check=True)
        fakes = os.path.join(self.tmp, "fakes")
        calls = os.path.join(self.tmp, "calls")
        os.makedirs(fakes, exist_ok=True)
        for tool in ("deb-systemd-invoke", "deb-systemd-helper", "systemctl"):
            path = os.path.join(fakes, tool)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\necho "{tool} $*" >>"{calls}"\n')
            os.chmod(path, stat.S_IRWXU)

        def run(script, *args):
            open(calls, "w").close()
            subprocess.run(["unshare", "-m", "sh", "-c",
                            "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && "
                            'exec sh "$@"', "sh", os.path.join(scripts, script), *args],
                           env={"PATH": fakes + ":/usr/bin:/bin"}, check=True)
            with open(calls) as f:
                return f.read()

        unit = "talo-zezez-server.service"
        self.assertRegex(run("prerm", "remove"), rf"deb-systemd-invoke stop '?{unit}")
        self.assertNotIn("stop", run("prerm", "upgrade", VERSION))
        self.assertRegex(run("postrm", "purge"), rf"deb-systemd-helper purge '?{unit}")
        self.assertRegex(run("postinst", "configure"), rf"deb-systemd-helper enable '?{unit}")

    # Every font, translation and soundfont the game opens, up to its first information window,
    # belongs to a package the game package depends on.
    def test_depends_cover_the_files_the_game_opens(self):
        depends = clauses(control_field(self.debs["talo-zezez"], "Depends"))
        home = os.path.join(self.tmp, "home-strace")
        self.seed(os.path.join(home, ".local", "share", "talo-zezez"), "easy")
        trace = os.path.join(self.tmp, "open.trace")
        display = harness.Display()
        try:
            env = self.game_env(home, display, LANG="de_DE.UTF-8")
            game = subprocess.Popen(["strace", "-f", "-qq", "-z", "-e", "trace=open,openat",
                                     "-o", trace, "talo-zezez"], cwd=home, env=env,
                                    start_new_session=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            try:
                window = self.wait_window(env, GAME_WINDOW, game, timeout=60)
                self.xdo(env, "windowfocus", "--sync", window)
                self.click(env, window, 60, 10)  # "Talo Zezez Schwierigkeit"
                time.sleep(0.3)
                self.xdo(env, "key", "Down", "Right", "Return")  # Einfach > Information
                self.wait_window(env, "^Talo Zezez auf Einfach Information$", game)
                # The info window's text drawn and the easy tune loaded: each file opened. What
                # is missing after the wait, the checks below name.
                try:
                    wait_for(lambda: every_kind(opened_data(trace, self.root)),
                             "the game's data files", timeout=60)
                except AssertionError:
                    pass
                time.sleep(1)  # and whatever else it opens as it goes on, checked as well
            finally:
                self.stop(game)
        finally:
            display.close()

        opened = opened_data(trace, self.root)
        # Not vacuous: the interface font, the info window's font, the German captions and the
        # soundfont of the easy tune were all opened.
        fonts = [p for p in opened if FONT.search(p)]
        kinds = {os.path.splitext(p)[1] for p in opened}
        self.assertGreaterEqual(len(fonts), 2, opened)
        self.assertIn(".qm", kinds, opened)
        self.assertTrue(kinds & {".sf2", ".sf3"}, opened)
        for path in sorted(opened):
            package = owner(path)
            self.assertIsNotNone(package, f"no package holds {path}")
            names = {package} | provided_by(package)
            self.assertTrue(any(names & clause for clause in depends),
                            f"{path} belongs to {package}, which the game does not depend on")

    # Installed, the game plays in the player's own folder however it is started, and a
    # relaunch after a settings change stays there; the working folder stays empty.
    def test_installed_game_plays_in_the_user_folder(self):
        share = os.path.join(self.root, "usr", "share")
        desktop, = glob.glob(os.path.join(share, "applications", "*.desktop"))
        with open(desktop, encoding="utf-8") as f:
            exec_line = re.search(r"^Exec=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(exec_line, "talo-zezez")

        home = os.path.join(self.tmp, "home")
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(home)
        os.makedirs(elsewhere)
        play = os.path.join(home, ".local", "share", "talo-zezez")
        display = harness.Display()
        try:
            env = self.game_env(home, display)
            # First start, from a folder other than HOME.
            self.run_until(shlex.split(exec_line), elsewhere, env,
                           os.path.join(play, "Info.prefs"))
            self.assertEqual(os.listdir(elsewhere), [])
            self.assertEqual(os.listdir(home), [".local"])
            self.assertEqual(os.path.realpath(os.path.join(play, "sounds")),
                             os.path.realpath(os.path.join(share, "talo-zezez", "sounds")))
            self.assertEqual(sorted(os.listdir(os.path.join(play, "sounds"))),
                             ["easy.mid", "hard.mp3", "insa.mp3", "medi.mp3"])

            # A level chosen in the menu relaunches the game, which comes up in the same folder.
            self.seed(play, "medium")
            game = subprocess.Popen(["talo-zezez"], cwd=elsewhere, env=env,
                                    start_new_session=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            try:
                window = self.wait_window(env, GAME_WINDOW, game)
                self.click(env, window, 60, 10)
                time.sleep(0.3)
                self.xdo(env, "key", "Down", "Right", "Down", "Return")  # Einfach > Auswählen
                self.assertEqual(game.wait(timeout=15), 0)
                self.wait_window(env, GAME_WINDOW, None)  # the relaunched instance
                with open(os.path.join(play, "Info.prefs"), "rb") as f:
                    self.assertIn(b"Schwierigkeit = easy\r\n", f.read())
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertEqual(os.listdir(home), [".local"])
            finally:
                self.stop(game)
        finally:
            display.close()

    # Installed together with nothing edited, the game started as its menu entry starts it
    # stores its score on the packaged server, started as its unit starts it; with the
    # machine's setting pointing at another server, the score goes there. Everything runs in
    # a network namespace of its own, so the packaged port 8080 is this test's alone.
    def test_installed_game_stores_its_score_on_the_installed_server(self):
        net = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        self.addCleanup(net.wait)
        self.addCleanup(net.kill)
        wait_for(lambda: os.readlink(f"/proc/{net.pid}/ns/net") != os.readlink(
            "/proc/self/ns/net"), "the network namespace")
        inside = ["nsenter", "-t", str(net.pid), "-n"]
        subprocess.run([*inside, "ip", "link", "set", "lo", "up"], check=True)

        packaged = self.start_server_as_its_unit(inside, "packaged")
        self.assertEqual(self.list_of(inside, 8080), b"\n")  # an empty board
        self.play_installed_game(inside, "first")
        self.assertEqual(self.names_in(inside, 8080), [b"first"])

        # The administrator points every game of the machine elsewhere; no rebuild.
        setting = os.path.join(self.root, "etc", "talo-zezez", "highscore.conf")
        with open(setting, encoding="utf-8") as f:
            packaged_setting = f.read()
        self.assertRegex(packaged_setting, r"(?m)^TALO_ZEZEZ_HOST=localhost$")
        self.assertRegex(packaged_setting, r"(?m)^TALO_ZEZEZ_PORT=8080$")
        def restore():
            with open(setting, "w", encoding="utf-8") as f:
                f.write(packaged_setting)
        self.addCleanup(restore)
        with open(setting, "w", encoding="utf-8") as f:
            f.write(packaged_setting.replace("TALO_ZEZEZ_PORT=8080", "TALO_ZEZEZ_PORT=8099"))
        other = self.start_server_as_its_unit(inside, "other", TALO_ZEZEZ_SERVER_PORT="8099")
        self.play_installed_game(inside, "second")
        self.assertEqual(self.names_in(inside, 8099), [b"second"])
        self.assertEqual(self.names_in(inside, 8080), [b"first"])
        for server in (packaged, other):
            server.terminate()
            self.assertEqual(server.wait(timeout=15), 0)

    def start_server_as_its_unit(self, inside, state_name, **override):
        """The unit's command line, run by hand: its Environment= and EnvironmentFile= lines,
        its working folder, then its ExecStart, with the paths in the private root."""
        unit_path = os.path.join(self.root, "lib", "systemd", "system", "talo-zezez-server.service")
        with open(unit_path, encoding="utf-8") as f:
            unit = f.read()
        state = os.path.join(self.tmp, "state-" + state_name)
        os.makedirs(os.path.join(state, "talo-zezez-server"), exist_ok=True)
        env = {"PATH": "/usr/bin:/bin"}
        for line in re.findall(r"(?m)^Environment=(.*)$", unit):
            key, _, value = line.partition("=")
            env[key] = value.replace("%S", state)
        options, = re.findall(r"(?m)^EnvironmentFile=-?(.*)$", unit)
        with open(self.root + options, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    key, _, value = line.partition("=")
                    env[key] = value
        env.update(override)
        command = shlex.split(re.search(r"(?m)^ExecStart=(.*)$", unit).group(1))
        self.assertEqual(command, ["/usr/sbin/talo-zezez-server"])
        workdir = re.search(r"(?m)^WorkingDirectory=(.*)$", unit).group(1).replace("%S", state)
        log = open(os.path.join(self.tmp, f"server-{state_name}.log"), "w+b")
        self.addCleanup(log.close)
        server = subprocess.Popen([*inside, self.root + command[0], *command[1:]], cwd=workdir,
                                  env=env, stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(lambda: server.poll() is not None or (server.kill(), server.wait()))
        port = int(override.get("TALO_ZEZEZ_SERVER_PORT", "8080"))
        wait_for(lambda: server.poll() is not None or self.list_of(inside, port, quiet=True)
                 is not None, "the packaged server")
        if server.poll() is not None:
            log.seek(0)
            self.fail(f"the server ended ({server.returncode}): {log.read()!r}")
        return server

    @staticmethod
    def list_of(inside, port, quiet=False):
        """The server's list body, asked from inside the namespace; None when none answers."""
        fetch = ("import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen("
                 f"'http://127.0.0.1:{port}/Talo-zezez/Highscore.php?from=1', timeout=5).read())")
        out = subprocess.run([*inside, "python3", "-c", fetch], capture_output=True)
        if out.returncode != 0:
            if quiet:
                return None
            raise AssertionError(out.stderr.decode(errors="replace"))
        return out.stdout

    def names_in(self, inside, port):
        return [line.split(b"\t")[1] for line in self.list_of(inside, port).split(b"\r")[:-1]]

    def play_installed_game(self, inside, name):
        """The desktop entry's command, in a fresh player's home: a game of "insame" to its
        end, then No, and the Top 10 it shows."""
        desktop, = glob.glob(os.path.join(self.root, "usr", "share", "applications",
                                          "*.desktop"))
        with open(desktop, encoding="utf-8") as f:
            exec_line = re.search(r"^Exec=(.*)$", f.read(), re.M).group(1)
        home = os.path.join(self.tmp, "home-" + name)
        play = os.path.join(home, ".local", "share", "talo-zezez")
        self.seed(play, "insame")
        with open(os.path.join(play, "Info.prefs"), "rb") as f:
            prefs = f.read()
        with open(os.path.join(play, "Info.prefs"), "wb") as f:
            f.write(prefs.replace(b"Name = tester", b"Name = " + name.encode()))
        display = harness.Display()
        try:
            env = self.game_env(home, display)
            # The machine's setting alone says where the server is.
            del env["TALO_ZEZEZ_HOST"], env["TALO_ZEZEZ_PORT"]
            game = subprocess.Popen([*inside, *shlex.split(exec_line)], cwd=home, env=env,
                                    start_new_session=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            try:
                window = self.wait_window(env, GAME_WINDOW, game)
                deadline = time.monotonic() + 90
                while not self.windows(env, "^Nochmal \\?$"):
                    self.assertLess(time.monotonic(), deadline, "the game did not end")
                    self.click(env, window, 45, 18 + 60 + 15)  # answer button 24
                    time.sleep(0.15)
                again = self.wait_window(env, "^Nochmal \\?$", game)
                self.xdo(env, "windowfocus", "--sync", again)
                time.sleep(0.1)
                self.xdo(env, "key", "Tab", "space")  # Nein: the Top 10
                self.wait_window(env, "^Talo Zezez Highscore$", game)
                self.assertEqual(self.windows(env, "^Fehler$"), [])
                self.assertFalse(os.path.exists(os.path.join(play, "Highscore-Nachtrag.txt")))
            finally:
                self.stop(game)
        finally:
            display.close()

    @staticmethod
    def windows(env, title):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                              capture_output=True, text=True).stdout.split()

    # --- helpers ---

    def game_env(self, home, display, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "SDL_", "TALO_", "XDG_", "LC_", "LANG"))}
        env.update({"HOME": home, "DISPLAY": display.name,
                    "PATH": os.path.join(self.root, "usr", "games") + ":/usr/bin:/bin",
                    "XDG_DATA_DIRS": os.path.join(self.root, "usr", "share"),
                    "SDL_AUDIODRIVER": "dummy", "QT_QPA_PLATFORM": "xcb",
                    "TALO_ZEZEZ_HOST": "localhost", "TALO_ZEZEZ_PORT": "9", "LANG": "C.UTF-8"})
        env.update(extra)
        return env

    @staticmethod
    def seed(folder, level):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Info.prefs"), "wb") as f:
            f.write(SETTINGS.format(level=level).encode("cp1252"))

    @staticmethod
    def xdo(env, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=env, check=True,
                              capture_output=True, text=True, timeout=20).stdout

    def wait_window(self, env, title, game, timeout=30):
        found = []

        def shown():
            if game is not None and game.poll() is not None:
                raise AssertionError(f"game ended ({game.returncode}): {game.stderr.read()!r}")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                 env=env, capture_output=True, text=True).stdout.split()
            found[:] = out
            return bool(out)

        wait_for(shown, title, timeout)
        return found[-1]

    def click(self, env, window, x, y):
        geometry = dict(line.split("=") for line in
                        self.xdo(env, "getwindowgeometry", "--shell", window).split())
        self.xdo(env, "mousemove", int(geometry["X"]) + x, int(geometry["Y"]) + y)
        time.sleep(0.05)
        self.xdo(env, "click", "1")

    @staticmethod
    def stop(game):
        """Ends the game and any instance it relaunched (its process group)."""
        try:
            os.killpg(game.pid, signal.SIGTERM)
            game.wait(timeout=10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(game.pid, signal.SIGKILL)
            game.wait()
        game.stderr.close()

    def run_until(self, command, cwd, env, expected_file):
        game = subprocess.Popen(command, cwd=cwd, env=env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for(lambda: os.path.exists(expected_file) or game.poll() is not None,
                     expected_file)
            if game.poll() is not None:
                self.fail(f"game ended ({game.returncode}): {game.stderr.read()!r}")
        finally:
            self.stop(game)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
