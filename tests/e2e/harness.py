"""Drives the real game binary under Xvfb as a player would: real X input through xdotool."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class Display:
    """A private Xvfb server. -noreset: a game started just after another ended must not meet
    the server resetting itself for its last client gone."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()
        # Only start games once the server answers: a client that connects too early aborts.
        deadline = time.monotonic() + 10
        while subprocess.run(["xdpyinfo", "-display", self.name], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError(f"Xvfb {self.name} does not answer")
            time.sleep(0.05)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class WindowManager:
    """Openbox on a Display, in its own session so that it is ended by its group."""

    def __init__(self, display):
        env = dict(os.environ, DISPLAY=display.name)
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Managing starts once the manager has named its check window on the root.
        deadline = time.monotonic() + 10
        while "window id #" not in subprocess.run(
                ["xprop", "-display", display.name, "-root", "_NET_SUPPORTING_WM_CHECK"],
                capture_output=True, text=True).stdout:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("openbox did not start")
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(timeout=10)


class Game:
    """One game process in its own working folder."""

    def __init__(self, binary, display, folder, extra_env=None):
        self.display = display
        self.folder = folder
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "SDL_", "TALO_"))}
        env.update({
            "DISPLAY": display.name,
            "SDL_AUDIODRIVER": "dummy",
            "USER": "tester",
            "LOGNAME": "tester",
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "TALO_ZEZEZ_HOST": "localhost",
        })
        env.pop("USERNAME", None)
        env.update(extra_env or {})
        self.env = env
        self.proc = subprocess.Popen([binary], cwd=folder, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=20)
        if check and r.returncode != 0:
            raise AssertionError(f"xdotool {args}: {r.stderr.strip()}")
        return r.stdout

    def windows(self, title_regex):
        out = self.xdo("search", "--onlyvisible", "--name", title_regex, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title_regex, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(title_regex)
            if found:
                return found[-1]
            if self.proc.poll() is not None:
                raise AssertionError(f"game ended (code {self.proc.returncode}) while waiting "
                                     f"for {title_regex!r}: {self.proc.stderr.read()!r}")
            time.sleep(0.05)
        shown = self.xdo("search", "--onlyvisible", "--name", ".", "getwindowname", "%@",
                         check=False).split("\n")
        raise AssertionError(f"no window {title_regex!r} within {timeout} s; open: {shown}")

    def wait_gone(self, title_regex, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.windows(title_regex):
                return
            time.sleep(0.05)
        raise AssertionError(f"window {title_regex!r} still open after {timeout} s")

    def title(self, window):
        return self.xdo("getwindowname", str(window)).strip()

    def geometry(self, window):
        values = {}
        for line in self.xdo("getwindowgeometry", "--shell", str(window)).split():
            k, _, v = line.partition("=")
            values[k] = int(v)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def key(self, window, *keys):
        self.xdo("windowfocus", "--sync", str(window))
        time.sleep(0.1)
        self.xdo("key", "--clearmodifiers", *keys)

    def type_text(self, window, text):
        self.xdo("windowfocus", "--sync", str(window))
        time.sleep(0.1)
        self.xdo("type", "--delay", "20", text)

    def click(self, window, x, y):
        wx, wy, _, _ = self.geometry(window)
        # --sync would wait for a movement that never comes when the pointer is there already.
        self.xdo("mousemove", str(wx + x), str(wy + y))
        time.sleep(0.05)
        self.xdo("click", "1")

    def wait_exit(self, timeout=15.0):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


class ScoreServer:
    """A loopback HTTP server that records each request's bytes and answers from a table."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.answer = lambda request: b"TRUE"
        self._stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(5)
                data = b""
                try:
                    while b"\r\n\r\n" not in data and b"\n\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                self.requests.append(data)
                body = self.answer(data)
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body)

    def close(self):
        self._stop = True
        self.thread.join(timeout=5)
        self.sock.close()


def make_folder():
    return tempfile.mkdtemp(prefix="talo-e2e-")


def remove_folder(path):
    shutil.rmtree(path, ignore_errors=True)
