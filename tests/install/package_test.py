#!/usr/bin/env python3
"""package_test.py BUILD_DIR VERSION: builds the two Debian packages with CPack, checks their
library dependencies, then plays the game unpacked from its package through the menu entry's
command, as a desktop would start it, and once from a shell."""

import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD, VERSION = sys.argv[1], sys.argv[2]
LIBRARIES = {
    "talo-zezez": ("libc6", "libstdc++6", "libqt6widgets6", "libsdl2-mixer-2.0-0", "libcrypt1"),
    "talo-zezez-server": ("libc6", "libstdc++6", "libsqlite3-0", "libpqxx", "libcrypt1"),
}


def wait_for(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="talo-package-")
        subprocess.run(["cpack", "-G", "DEB", "-B", cls.tmp], cwd=BUILD, check=True,
                       stdout=subprocess.DEVNULL)
        cls.debs = {name: os.path.join(cls.tmp, f"{name}_{VERSION}_amd64.deb")
                    for name in LIBRARIES}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_each_package_depends_on_its_libraries(self):
        for name, libraries in LIBRARIES.items():
            info = subprocess.run(["dpkg-deb", "-I", self.debs[name]], check=True,
                                  capture_output=True, text=True).stdout
            depends = re.search(r"^ Depends: (.*)$", info, re.M)
            self.assertIsNotNone(depends, f"{name} lists no dependencies:\n{info}")
            names = {d.split()[0] for d in re.split(r"[,|]\s*", depends.group(1))}
            for lib in libraries:
                self.assertTrue(any(n.startswith(lib) for n in names),
                                f"{name} does not depend on {lib}: {depends.group(1)}")

    def test_server_package_holds_the_service(self):
        files = subprocess.run(["dpkg-deb", "-c", self.debs["talo-zezez-server"]], check=True,
                               capture_output=True, text=True).stdout
        for path in ("sbin/talo-zezez-server", "lib/systemd/system/talo-zezez-server.service",
                     "etc/default/talo-zezez-server", "man8/talo-zezez-server.8"):
            self.assertIn(path, files)
        conffiles = subprocess.run(["dpkg-deb", "-I", self.debs["talo-zezez-server"],
                                    "conffiles"], check=True, capture_output=True,
                                   text=True).stdout
        self.assertRegex(conffiles, r"/etc/default/talo-zezez-server\n")

    def test_menu_entry_plays_in_the_user_folder(self):
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", self.debs["talo-zezez"], root], check=True)
        desktop, = glob.glob(os.path.join(root, "**", "applications", "*.desktop"),
                             recursive=True)
        share = os.path.dirname(os.path.dirname(desktop))
        bindir = os.path.join(os.path.dirname(share), "bin")
        music = os.path.join(share, "talo-zezez", "sounds")
        with open(desktop, encoding="utf-8") as f:
            exec_line = re.search(r"^Exec=(.*)$", f.read(), re.M).group(1)
        command = [a for a in shlex.split(exec_line) if not re.fullmatch(r"%[fFuUick]", a)]

        home = os.path.join(self.tmp, "home")
        shell_folder = os.path.join(self.tmp, "elsewhere")
        os.makedirs(home)
        os.makedirs(shell_folder)
        play = os.path.join(home, ".local", "share", "talo-zezez")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "SDL_", "TALO_", "XDG_"))}
        env.update({"HOME": home, "PATH": bindir + ":/usr/bin:/bin",
                    "XDG_DATA_DIRS": share, "SDL_AUDIODRIVER": "dummy",
                    "QT_QPA_PLATFORM": "xcb", "TALO_ZEZEZ_HOST": "localhost",
                    "TALO_ZEZEZ_PORT": "9", "LANG": "C.UTF-8"})
        display = harness.Display()
        try:
            env["DISPLAY"] = display.name
            # From the menu: the files go to the play folder, whose sounds/ is the music.
            self.run_until(command, home, env, os.path.join(play, "Info.prefs"))
            self.assertFalse(os.path.exists(os.path.join(home, "Info.prefs")))
            self.assertEqual(os.path.realpath(os.path.join(play, "sounds")),
                             os.path.realpath(music))
            self.assertEqual(sorted(os.listdir(os.path.join(play, "sounds"))),
                             ["easy.mid", "hard.mp3", "insa.mp3", "medi.mp3"])
            # From a shell: the working folder, as ever.
            self.run_until(["talo-zezez"], shell_folder, env,
                           os.path.join(shell_folder, "Info.prefs"))
            self.assertFalse(os.path.exists(os.path.join(shell_folder, "sounds")))
        finally:
            display.close()

    def run_until(self, command, cwd, env, expected_file):
        game = subprocess.Popen(command, cwd=cwd, env=env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for(lambda: os.path.exists(expected_file) or game.poll() is not None,
                     expected_file)
            if game.poll() is not None:
                self.fail(f"game ended ({game.returncode}): {game.stderr.read()!r}")
        finally:
            if game.poll() is None:
                os.killpg(game.pid, signal.SIGTERM)
                try:
                    game.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(game.pid, signal.SIGKILL)
                    game.wait()
            game.stderr.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
