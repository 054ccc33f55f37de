"""Drives the real game binary under Xvfb as a player would: real X input through xdotool."""

import ctypes
import os
import sys
import signal
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class Display:
    """A private Xvfb server. -noreset: a game started just after another ended must not meet
    the server resetting itself for its last client gone."""

    def __init__(self, size="1024x768"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()
        # Only start games once the server answers: a client that connects too early aborts.
        deadline = time.monotonic() + 30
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
        deadline = time.monotonic() + 30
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
        # A group of its own: instances it relaunches stay in it and end with it.
        self.proc = subprocess.Popen([binary], cwd=folder, env=env, start_new_session=True,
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

    def wait_window(self, title_regex, timeout=30.0):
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

    def wait_gone(self, title_regex, timeout=30.0):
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

    def wait_exit(self, timeout=30.0):
        code = self.proc.wait(timeout=timeout)
        if code != 0 and self.proc.stderr:
            # What the game said on its way out (a sanitizer report, a message) tells why. Not
            # waiting for the end of the pipe: an instance it relaunched may still hold it.
            fd = self.proc.stderr.fileno()
            os.set_blocking(fd, False)
            try:
                said = os.read(fd, 1 << 16)
            except BlockingIOError:
                said = b""
            sys.stderr.write(said.decode(errors="replace")[-6000:])
        return code

    def kill(self):
        """Ends the game and every instance it relaunched (its process group)."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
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
        self.status = lambda request: b"200 OK"  # the status line's code and reason
        self.delay = 0.0  # seconds between a request and its answer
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
                time.sleep(self.delay)
                try:
                    conn.sendall(b"HTTP/1.0 " + self.status(data)
                                 + b"\r\nContent-Type: text/plain\r\n\r\n" + body)
                except OSError:
                    pass  # the game gave up waiting

    def close(self):
        self._stop = True
        self.thread.join(timeout=5)
        self.sock.close()


class SilentServer:
    """A listener that never accepts: connects succeed (the kernel queues them) and the
    requests go out, but no answer ever comes."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowManagerPing:
    """Sends _NET_WM_PING as a window manager does, to find out whether a window's client
    still handles its events: the client answers by sending the message back to the root."""

    CLIENT_MESSAGE = 33
    STRUCTURE_NOTIFY = 1 << 17
    SUBSTRUCTURE_NOTIFY = 1 << 19

    def __init__(self, display_name):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open display {display_name}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        x.XSelectInput(self.dpy, self.root, self.STRUCTURE_NOTIFY | self.SUBSTRUCTURE_NOTIFY)
        self.token = 1000

    def ping(self, window, timeout):
        """Seconds until the answer came, or None when none came within timeout."""
        self.token += 1
        event = _XEvent()
        m = event.xclient
        m.type, m.window, m.message_type, m.format = (self.CLIENT_MESSAGE, window,
                                                     self.protocols, 32)
        m.data[0], m.data[1], m.data[2] = self.ping_atom, self.token, window
        start = time.monotonic()
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)
        fd = self.x.XConnectionNumber(self.dpy)
        while True:
            while self.x.XPending(self.dpy):
                got = _XEvent()
                self.x.XNextEvent(self.dpy, ctypes.byref(got))
                c = got.xclient
                if (c.type == self.CLIENT_MESSAGE and c.message_type == self.protocols
                        and c.data[0] == self.ping_atom and c.data[1] == self.token):
                    return time.monotonic() - start
            left = start + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], left)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def make_folder():
    return tempfile.mkdtemp(prefix="talo-e2e-")


def remove_folder(path):
    shutil.rmtree(path, ignore_errors=True)
