"""An X server for window tests: Xvfb on a free display, screenshots read
pixel by pixel, and keys and mouse sent with xdotool.

    d = Display.for_test(self, 640, 480)   # stopped when the test ends
    r = d.run("3 4 + .\n")                   # a whole session, as harness.run
    p = d.spawn(COMMAND, stdin=subprocess.PIPE, cwd=folder)   # or one to steer
    d.focus("Quorvadine")
    d.key("a")
    shot = d.screenshot()
    self.assertEqual(shot.pixel(10, 20), 0xFFFFFF)

While the server runs, DISPLAY names it in os.environ, so the tools and any
process a test starts draw there; stop() puts the old value back. Console
sessions of harness.run never get a display: run() and spawn() give it.
Xvfb has no window manager: nothing has the keyboard focus until focus()
gives it.

The server is started with -displayfd: it takes the first free display
number itself and writes it to a pipe once it accepts connections, so tests
running side by side never guess at a number. It is stopped by its process
id, and dies with the test process if that is killed.
"""
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import harness
import wine

START_TIMEOUT = 10
COMMAND_TIMEOUT = 10
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def run(lines, display, files=None, timeout=30):
    """A session of the system with DISPLAY set to `display` (None: unset), in
    a fresh working directory holding `files` ({name: bytes})."""
    return harness.run(lines, files=files, timeout=timeout, display=display)


_CLIENT_MESSAGE = 33


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Shot:
    """A screenshot: the PNG file and its pixels as 0xRRGGBB values."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            header = f.read(24)
        self.width, self.height = struct.unpack(">II", header[16:24])
        # ImageMagick decodes whatever PNG flavour import chose (it writes a
        # palette for a screen of few colours) into plain 8-bit RGB.
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"],
                                  stdout=subprocess.PIPE, check=True,
                                  timeout=COMMAND_TIMEOUT).stdout
        if len(self.rgb) != 3 * self.width * self.height:
            raise RuntimeError(f"{path}: {len(self.rgb)} bytes of pixels for "
                               f"{self.width} by {self.height}")

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) is outside {self.width} by {self.height}")
        at = 3 * (y * self.width + x)
        r, g, b = self.rgb[at:at + 3]
        return r << 16 | g << 8 | b

    def region(self, x, y, w, h):
        """Rows of pixel values of the w by h rectangle at (x, y)."""
        return [[self.pixel(x + i, y + j) for i in range(w)] for j in range(h)]


class Display:
    def __init__(self, width=640, height=480):
        self.width, self.height = width, height
        self.folder = tempfile.mkdtemp(prefix="qv-x-")
        self.children = []
        self.shots = 0
        self.server = None
        self.old_display = os.environ.get("DISPLAY")
        self.log = open(os.path.join(self.folder, "xvfb.log"), "w+b")
        read_end, write_end = os.pipe()
        try:
            # Wine keeps one screen size in its prefix (wine.SCREEN) and
            # will not open a window larger than that: its tests get a
            # screen of that size, whatever they ask.
            screen = wine.SCREEN if harness.WINE else f"{width}x{height}x24"
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=self.log, stderr=self.log, preexec_fn=_die_with_parent)
            os.close(write_end)
            write_end = None
            number = self._read_number(read_end)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = f":{number}"
        os.environ["DISPLAY"] = self.name
        if harness.WINE:
            wine.restart_desktop(os.environ["WINEPREFIX"])

    @classmethod
    def for_test(cls, case, width=640, height=480):
        """A display that is stopped when the test case ends, pass or fail."""
        d = cls(width, height)
        case.addCleanup(d.stop)
        return d

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read_number(self, fd):
        text = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError(f"Xvfb gave no display in {START_TIMEOUT} s: {self._log()}")
            chunk = os.read(fd, 32)
            if not chunk:
                raise RuntimeError(f"Xvfb ended before it was ready: {self._log()}")
            text += chunk
        return int(text)

    def _log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace").strip()

    @property
    def env(self):
        """harness.environment() with DISPLAY naming this server."""
        return dict(harness.environment(), DISPLAY=self.name)

    def run(self, lines, files=None, timeout=30):
        """A session of the system on this display; see run() above."""
        return run(lines, self.name, files, timeout)

    def spawn(self, cmd, **kw):
        """Starts a process on this display; stop() ends it if it still runs."""
        kw.setdefault("env", self.env)
        if harness.WINE:
            # A session without a display since (harness.run) may have
            # brought wine's desktop up without one.
            wine.restart_desktop(os.environ["WINEPREFIX"])
        p = subprocess.Popen(cmd, **kw)
        self.children.append(p)
        return p

    def stop(self):
        """Ends the processes spawn() started and then the server, each by its
        process id, and puts DISPLAY back. Safe to call more than once."""
        for p in self.children + ([self.server] if self.server else []):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.children = []
        self.server = None
        if getattr(self, "name", None) and os.environ.get("DISPLAY") == self.name:
            if self.old_display is None:
                os.environ.pop("DISPLAY", None)
            else:
                os.environ["DISPLAY"] = self.old_display
        if not self.log.closed:
            self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    # Screenshots

    def screenshot(self):
        """The whole screen, as a Shot kept until the display stops."""
        self.place()
        self.shots += 1
        path = os.path.join(self.folder, f"shot{self.shots}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       timeout=COMMAND_TIMEOUT)
        return Shot(path)

    # Windows, keys and mouse

    def xdotool(self, *args, check=True, timeout=COMMAND_TIMEOUT):
        p = subprocess.run(["xdotool", *map(str, args)], env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=timeout)
        if check and p.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {p.stderr.strip()}")
        return p

    def place(self):
        """Under wine, moves every window to (0, 0), where Allegro's X11
        driver opens them and the tests look: Allegro for Windows centres a
        new window on the screen. Nothing to do for the Linux build."""
        if not harness.WINE:
            return
        p = self.xdotool("search", "--onlyvisible", "--name", "", check=False)
        moved = False
        for window in p.stdout.split():
            geometry = self.xdotool("getwindowgeometry", window, check=False).stdout
            if "Position: 0,0 " not in geometry:
                # A window wine is still mapping may not move yet, and
                # --sync then waits for ever: the next screenshot tries again.
                try:
                    self.xdotool("windowmove", "--sync", window, 0, 0, check=False, timeout=2)
                except subprocess.TimeoutExpired:
                    pass
                moved = True
        if moved:
            time.sleep(0.2)  # wine takes the new place from the X server's event

    def find(self, title, timeout=10):
        """The id of the first window whose title matches, waiting for it."""
        deadline = time.monotonic() + timeout
        # Wine keeps hidden windows of its own with the program's title.
        visible = ["--onlyvisible"] if harness.WINE else []
        while True:
            p = self.xdotool("search", *visible, "--name", title, check=False)
            if p.returncode == 0 and p.stdout.split():
                self.place()
                return int(p.stdout.split()[0])
            if time.monotonic() > deadline:
                state = ""
                if harness.WINE:
                    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          text=True, timeout=COMMAND_TIMEOUT).stdout
                    state = ("\nwine processes:\n" + wine.describe(os.environ["WINEPREFIX"]) +
                             "\nwindows:\n" + tree)
                raise RuntimeError(f"no window titled {title!r} within {timeout} s{state}")
            time.sleep(0.05)

    def focus(self, title, timeout=10):
        """Finds the window and gives it the keyboard focus; its id."""
        window = self.find(title, timeout)
        self.xdotool("windowfocus", "--sync", window)
        if harness.WINE:
            # Allegro's DirectInput mouse under wine takes the first event
            # after the focus for itself: give it a move it may keep.
            self.xdotool("mousemove", 1, 1)  # (--sync would wait for ever if it is there)
            time.sleep(0.2)
        return window

    def key(self, name):
        """Presses and releases a key (an X keysym name such as a, Return,
        shift+Tab) at once, as xdotool key does."""
        self.xdotool("key", name)

    def type(self, text, delay=30):
        """Types the text into the focused window, delay ms between keys."""
        self.xdotool("type", "--delay", delay, text)

    def close(self, window):
        """Asks the window to close, as a window manager's close button does:
        a WM_DELETE_WINDOW client message (xdotool's windowclose destroys the
        window instead)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.name.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.name}")
        try:
            event = _XClientMessageEvent(
                type=_CLIENT_MESSAGE, window=window, format=32,
                message_type=x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0))
            event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(_XEvent(event)))
            x11.XSync(dpy, 0)
        finally:
            x11.XCloseDisplay(dpy)

    def move(self, x, y):
        self.place()
        self.xdotool("mousemove", "--sync", x, y)

    def click(self, x, y, button=1):
        """Moves the mouse to (x, y) and clicks the button (1 left, 2 middle,
        3 right): pressed and released at once, as xdotool click does."""
        self.place()
        self.xdotool("mousemove", "--sync", x, y, "click", button)
