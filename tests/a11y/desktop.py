"""A private accessible desktop for the game: Xvfb, openbox, a session bus, the AT-SPI bus and,
for the screen-reader test, speech-dispatcher writing each utterance to a file and Orca.

Every piece runs in a session of its own with private HOME and XDG folders, and everything
started here is ended by the process ids of those sessions, never by name.
"""

import json
import os
import signal
import subprocess
import tempfile
import time

PREFS = ("[Name]\r\nName = Anna\r\n[Schwierigkeit]\r\nSchwierigkeit = {level}\r\n"
         "[start]\r\nstart = normal\r\n[sound]\r\nsound = aus\r\n")


def wait_for(check, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def _session_members(sid):
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as fh:
                stat = fh.read()
            if int(stat[stat.rindex(")") + 2:].split()[3]) == sid:
                members.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return members


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as fh:
            stat = fh.read()
        return stat[stat.rindex(")") + 2] != "Z"
    except OSError:
        return False


def another_orca_runs():
    """Orca allows one instance per user; a second would refuse (or, with --replace, kill)."""
    return subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                          stdout=subprocess.DEVNULL).returncode == 0


class Desktop:
    def __init__(self, with_orca=False):
        self.started = []
        self.root = tempfile.mkdtemp(prefix="talo-a11y-")
        self.spoken_file = os.path.join(self.root, "spoken.tsv")
        try:
            self._start(with_orca)
        except BaseException:
            self.close()
            raise

    # -- pieces ------------------------------------------------------------------------------

    def _spawn(self, argv, log, env=None, **kw):
        out = open(os.path.join(self.root, log), "ab")
        proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=kw.pop("stdout", out), stderr=out,
                                start_new_session=True, **kw)
        out.close()
        self.started.append(proc)
        return proc

    def _start(self, with_orca):
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        for sub in ("home", "config", "data", "cache", "bus"):
            os.makedirs(os.path.join(self.root, sub))
        # Xvfb takes a free display itself and names it: one picked here could be taken by
        # another run before Xvfb got to it.
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset"], "xvfb.log", env={"PATH": "/usr/bin:/bin"}, pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env = {"PATH": "/usr/bin:/bin", "DISPLAY": f":{number}",
                    "XDG_RUNTIME_DIR": runtime, "HOME": os.path.join(self.root, "home"),
                    "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
                    "XDG_DATA_HOME": os.path.join(self.root, "data"),
                    "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                    "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True)
                 .returncode == 0, 15, "Xvfb")
        # Without a window manager no window becomes active, and Orca ignores the program.
        self._spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in subprocess.run(
            ["xprop", "-root"], env=self.env, capture_output=True, text=True).stdout,
            15, "openbox")
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--print-address=1", f"--address=unix:dir={self.root}/bus"],
                          "session-bus.log", stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                    "at-spi.log")

        def a11y_address():
            r = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                                "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"],
                               env=self.env, capture_output=True, text=True, timeout=5)
            return r.stdout.strip() if r.returncode == 0 else ""
        self.a11y_address = wait_for(a11y_address, 15, "the AT-SPI bus")
        if with_orca:
            self._start_speech()
            self._start_orca()

    def _start_speech(self):
        conf = os.path.join(self.root, "speechd")
        os.makedirs(os.path.join(conf, "modules"))
        os.makedirs(os.path.join(conf, "clients"))
        writer = os.path.join(self.root, "write-utterance.sh")
        with open(writer, "w") as fh:
            # One line per utterance: the time, a tab, the text with its line breaks as blanks.
            fh.write("#!/bin/sh\nt=$(date +%s.%N); x=$(tr '\\n' ' ')\n"
                     f"printf '%s\\t%s\\n' \"$t\" \"$x\" >> '{self.spoken_file}'\n")
        os.chmod(writer, 0o755)
        with open(os.path.join(conf, "speechd.conf"), "w") as fh:
            # The module never plays, but the audio output must open, or speech-dispatcher
            # blocks Orca at its first cancel: ALSA's null device.
            fh.write(f'LogDir "{self.root}/speechd-log"\nDefaultLanguage "de"\n'
                     'AudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                     'AddModule "tofile" "sd_generic" "tofile.conf"\nDefaultModule tofile\n')
        with open(os.path.join(conf, "modules", "tofile.conf"), "w") as fh:
            fh.write(f'GenericExecuteSynth "printf %s \\\'$DATA\\\' | {writer}"\n'
                     # One utterance is one line: no splitting at full stops (an empty
                     # delimiter list is refused, so a control character).
                     'GenericMaxChunkLength 100000\nGenericDelimiters "\x1f"\n'
                     # UTF-8 for every language in use, or umlauts are lost.
                     + "".join(f'GenericLanguage "{lang}" "{lang}" "utf-8"\n'
                               for lang in ("c", "de", "de-de", "en", "en-us", "en-gb"))
                     + 'AddVoice "de" "MALE1" "de"\nAddVoice "en" "MALE1" "en"\n')
        os.makedirs(os.path.join(self.root, "speechd-log"))
        socket = os.path.join(self.root, "speechd.sock")
        self._spawn(["speech-dispatcher", "-s", "-t", "0", "-C", conf, "-c", "unix_socket",
                     "-S", socket, "-P", os.path.join(self.root, "speechd.pid")], "speechd.log")
        wait_for(lambda: os.path.exists(socket), 15, "speech-dispatcher")
        self.speech_address = f"unix_socket:{socket}"

    def _start_orca(self):
        prefs = os.path.join(self.root, "orca-prefs")
        os.makedirs(prefs)
        settings = {"enableBraille": False, "enableBrailleMonitor": False,
                    "enableSpeech": True, "enableSound": False, "enableMouseReview": False,
                    "enableTutorialMessages": False,
                    "speechServerFactory": "orca.speechdispatcherfactory",
                    "speechServerInfo": None}
        with open(os.path.join(prefs, "user-settings.conf"), "w") as fh:
            json.dump({"general": dict(settings, startingProfile=["Default", "default"],
                                       activeProfile=["Default", "default"]),
                       "pronunciations": {}, "keybindings": {},
                       "profiles": {"default": dict(settings, profile=["Default", "default"])}},
                      fh)
        env = dict(self.env, AT_SPI_BUS_ADDRESS=self.a11y_address,
                   SPEECHD_ADDRESS=self.speech_address, PYTHONUNBUFFERED="1")
        argv = ["orca", "-u", prefs, "--disable", "braille"]
        if os.environ.get("TALO_ORCA_DEBUG"):
            argv += ["--debug", "--debug-file", os.path.join(self.root, "orca-debug.txt")]
        self._spawn(argv, "orca.log", env=env)
        wait_for(self.spoken, 60, "Orca's first words")

    # -- the game ----------------------------------------------------------------------------

    def start_game(self, binary, level):
        folder = os.path.join(self.root, "play")
        os.makedirs(folder)
        with open(os.path.join(folder, "Info.prefs"), "wb") as fh:
            fh.write(PREFS.format(level=level).encode("cp1252"))
        env = dict(self.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   SDL_AUDIODRIVER="dummy", TALO_ZEZEZ_HOST="localhost",
                   TALO_ZEZEZ_PORT="9", USERNAME="Anna")
        self.game = self._spawn([os.path.abspath(binary)], "game.log", env=env, cwd=folder)
        self.game_window = wait_for(lambda: self._window("Talo Maths"), 20, "the game window")
        return self.game

    def _window(self, title):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                           env=self.env, capture_output=True, text=True, timeout=10)
        return r.stdout.split()[-1] if r.stdout.split() else None

    def window_titled(self, title):
        return self._window(title)

    def key(self, *keys):
        for k in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], env=self.env,
                           check=True, timeout=10)

    def spoken(self):
        try:
            with open(self.spoken_file, encoding="utf-8", errors="replace") as fh:
                rows = [line.rstrip("\n").split("\t", 1) for line in fh if "\t" in line]
        except FileNotFoundError:
            return []
        return [text.strip() for _, text in rows]

    def log(self, name):
        try:
            with open(os.path.join(self.root, name), errors="replace") as fh:
                return fh.read()
        except FileNotFoundError:
            return ""

    # -- the end -----------------------------------------------------------------------------

    def close(self):
        """Ends the programs first, then the services, each by the ids of its session."""
        for proc in reversed(self.started):
            members = _session_members(proc.pid)
            for pid in members:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline and any(_alive(p) for p in members):
                time.sleep(0.05)
            for pid in members:
                if _alive(pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            try:
                proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
        self.started = []
