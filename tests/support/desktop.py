"""A private X desktop for tests that drive Windows programs under Wine.

    with Desktop() as d:
        app = d.start(["Z:\\...\\chatgpt.exe", log], wine=True)
        w = d.wait_window("Stand-in assistant")
        d.activate(w)
        d.type("hello")
        d.key("Return")
        d.screenshot("/tmp/shot.png")
        d.pixel(10, 10)          # (r, g, b)

Xvfb runs on a display number it picks itself (-displayfd), so several desktops can run
side by side; openbox manages its windows so that activation and focus behave as on a
real desktop. Every process started through the desktop is stopped when the block ends,
then openbox and Xvfb.
"""

import os
import re
import shutil
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wine_env(base=None):
    """The Wine variables of scripts/wine-env, without overriding ones already set."""
    env = dict(os.environ if base is None else base)
    cache = env.get("XDG_CACHE_HOME") or os.path.join(env.get("HOME", "/root"), ".cache")
    env.setdefault("WINEPREFIX", os.path.join(cache, "velmir", "wine"))
    env.setdefault("WINEARCH", "win64")
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def windows_path(path):
    """A host path as a program under Wine sees it (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class DesktopError(RuntimeError):
    pass


class Desktop:
    """A display with a window manager for one test. Each gets an Xvfb of its own, unless
    the runner keeps one display for the whole run and names it in VELMIR_SESSION_DISPLAY:
    scripts/wine10 does, because Wine 10's shell (the session's desktop, the tray and its
    balloons) stays on the display it started with, and a program on another display that
    touches one of the shell's windows ends on an X error. That display is then only
    borrowed: the window manager and the programs started here end with the block, the
    display does not."""

    # scripts/wine10 gives its session display this size too: Wine 10 reports that display
    # as the monitor to every program.
    def __init__(self, size=(1280, 800), window_manager=True):
        self.size = size
        self.window_manager = window_manager
        self.display = None
        self._xvfb = None
        self._wm = None
        self._started = []

    # --- lifetime ---------------------------------------------------------------------

    def __enter__(self):
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                raise DesktopError("%s is missing: run scripts/setup" % tool)
        session = os.environ.get("VELMIR_SESSION_DISPLAY")
        if session:
            self.display = session
        else:
            self._start_xvfb()
        # Keep one Wine server up between the programs of a test: each fresh server starts
        # Wine's own services again, which takes seconds. It ends by itself when idle.
        if shutil.which("wineserver") is not None:
            subprocess.run(["wineserver", "-p", "30"], env=wine_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if self.window_manager:
            if session:
                # The last test's window manager is gone; its mark on the root window must
                # not pass for this one's.
                subprocess.run(["xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"],
                               env=self.env(wine=False), capture_output=True, timeout=30)
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(wine=False),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            self._wait_for_window_manager()
        return self

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % self.size, "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as r:
            # Xvfb writes the display number and a line break once it accepts clients.
            while not number.endswith(b"\n"):
                c = r.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            self.__exit__(None, None, None)
            raise DesktopError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def __exit__(self, *exc):
        for p in reversed(self._started):
            self._stop(p)
        self._started = []
        for p in (self._wm, self._xvfb):
            if p is not None:
                self._stop(p)
        self._wm = self._xvfb = None
        return False

    @staticmethod
    def _stop(p, grace=5):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for stream in (p.stdout, p.stderr):
            if stream is not None:
                stream.close()

    def _wait_for_window_manager(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self.env(wine=False), capture_output=True, text=True)
            if out.returncode == 0 and "window id" in out.stdout:
                return
            if self._wm.poll() is not None:
                break
            time.sleep(0.05)
        raise DesktopError("openbox did not start on " + str(self.display))

    # --- programs ---------------------------------------------------------------------

    def env(self, extra=None, wine=True):
        """The environment of a program on this display (with Wine's variables)."""
        env = wine_env() if wine else dict(os.environ)
        env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    def start(self, argv, env=None, wine=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=None):
        """Starts a program on this display (a Windows one through Wine, which makes cwd its
        current folder); it is stopped at the end of the block unless the caller stops it
        first."""
        full_env = self.env(wine=wine)
        full_env.update(env or {})
        cmd = (["wine"] + list(argv)) if wine else list(argv)
        p = subprocess.Popen(cmd, env=full_env, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=stderr, text=True, encoding="utf-8", errors="replace", cwd=cwd)
        self._started.append(p)
        return p

    def stop(self, p, grace=5):
        """Stops a program started here (terminate, then kill); returns its exit status."""
        self._stop(p, grace)
        if p in self._started:
            self._started.remove(p)
        return p.returncode

    # --- xdotool ----------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        out = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(wine=False),
                             capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise DesktopError("xdotool %s: %s" % (" ".join(map(str, args)), out.stderr.strip()))
        return out.stdout

    def find_windows(self, name):
        """Visible windows whose title matches the regular expression, as X window ids."""
        out = self.xdotool("search", "--onlyvisible", "--name", name, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.find_windows(name)
            if found:
                return found[0]
            time.sleep(0.1)
        raise DesktopError("no window named %r appeared within %s s" % (name, timeout))

    def window_name(self, window):
        return self.xdotool("getwindowname", window, check=False).strip()

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None

    def activate(self, window, timeout=10):
        """Brings the window to the front with the keyboard focus, and waits until it is."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.xdotool("windowactivate", window, check=False)
            if self.active_window() == window:
                self.xdotool("windowfocus", window, check=False)
                return
            time.sleep(0.1)
        raise DesktopError("window %s did not become active" % window)

    def type(self, text, delay_ms=40):
        self.xdotool("type", "--delay", delay_ms, "--", text)

    def key(self, *keys, delay_ms=40):
        self.xdotool("key", "--delay", delay_ms, *keys)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    # --- pictures ---------------------------------------------------------------------

    def screenshot(self, path, window="root"):
        subprocess.run(["import", "-display", self.display, "-window", str(window), path],
                       check=True, capture_output=True, timeout=30)
        return path

    def pixel(self, x, y):
        """(r, g, b) of one screen pixel, 8 bits each."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root",
                              "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                             check=True, capture_output=True, text=True, timeout=30).stdout
        m = re.search(r"#([0-9A-Fa-f]{6})", out)
        if not m:
            raise DesktopError("no pixel in %r" % out)
        h = m.group(1)
        return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def wait_for(predicate, timeout=20, interval=0.1, what="condition"):
    """Polls until predicate() gives a true value and returns it; raises on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > deadline:
            raise DesktopError("timed out waiting for " + what)
        time.sleep(interval)


class StandInLog:
    """The log a stand-in program writes: one line per event, its kind and, after a tab,
    its detail."""

    def __init__(self, log, what="the stand-in app"):
        self.log = log
        self.what = what
        self._seen = 0

    def events(self):
        """Every (kind, detail) logged so far."""
        try:
            with open(self.log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [tuple(l.split("\t", 1)) if "\t" in l else (l, "") for l in lines]

    def new_events(self):
        """Events logged since the last call."""
        evs = self.events()
        fresh, self._seen = evs[self._seen:], len(evs)
        return fresh

    def wait_event(self, kind, timeout=20):
        """The detail of the next new event of that kind; raises on time-out."""
        found = []

        def look():
            found.extend(detail for k, detail in self.new_events() if k == kind)
            return found

        wait_for(look, timeout=timeout, what=self.what + " to log " + kind)
        return found[0]


class StandInApp(StandInLog):
    """The stand-in AI desktop app (tests/e2e/standin_app_win.cpp, built as chatgpt.exe):
    an edit box that logs every Enter with the text it held, and every paste.

        app = StandInApp(desktop, exe, log_dir).start()
        app.focus(); desktop.type("hi"); desktop.key("Return")
        app.wait_event("SUBMIT")   # -> "hi"
    """

    TITLE = "Stand-in assistant"

    def __init__(self, desktop, exe, log_dir, title=None, log_chars=False, extra_args=()):
        self.desktop = desktop
        self.exe = exe
        self.title = title or self.TITLE
        super().__init__(os.path.join(log_dir, "standin-%d.log" % id(self)))
        self.log_chars = log_chars
        self.extra_args = list(extra_args)
        self.proc = None
        self.window = None

    def start(self, timeout=60):
        args = [self.exe, windows_path(self.log), "--title", self.title]
        if self.log_chars:
            args.append("--log-chars")
        args += self.extra_args
        self.proc = self.desktop.start(args)
        wait_for(lambda: any(e[0] == "READY" for e in self.events()) or self.proc.poll() is not None,
                 timeout=timeout, what="the stand-in app to start")
        if self.proc.poll() is not None:
            raise DesktopError("the stand-in app ended with status %s" % self.proc.returncode)
        self.window = self.desktop.wait_window("^" + re.escape(self.title) + "$", timeout=timeout)
        return self

    def focus(self):
        self.desktop.activate(self.window)


def set_clipboard(desktop, standin_exe, text):
    """Puts a text on the Windows clipboard of the desktop's Wine session."""
    p = desktop.start([standin_exe, "--set-clipboard", text])
    p.wait(timeout=60)
    desktop.stop(p)
    if p.returncode != 0:
        raise DesktopError("could not set the clipboard (status %s)" % p.returncode)


def post_to_class(desktop, standin_exe, window_class, message):
    """Posts a message to the first top-level window of a class in the desktop's Wine
    session; False when there is no such window."""
    p = desktop.start([standin_exe, "--post-to-class", window_class, str(message)])
    p.wait(timeout=60)
    desktop.stop(p)
    if p.returncode not in (0, 3):
        raise DesktopError("could not post to %s (status %s)" % (window_class, p.returncode))
    return p.returncode == 0


def window_geometry(desktop, window):
    """(x, y, width, height) of an X window."""
    geo = dict(l.split("=", 1) for l in desktop.xdotool("getwindowgeometry", "--shell", window).split())
    return int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])


class Screen:
    """One screenshot of the whole screen, read back pixel by pixel (PPM, so no decoder is
    needed). Saved as PNG on request."""

    def __init__(self, desktop, path):
        subprocess.run(["import", "-display", desktop.display, "-window", "root", "-depth", "8",
                        "ppm:" + path], check=True, capture_output=True, timeout=30)
        with open(path, "rb") as f:
            data = f.read()
        fields = data.split(maxsplit=4)
        if fields[0] != b"P6":
            raise DesktopError("not a PPM screenshot: %r" % fields[0])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]
        self.path = path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def save_png(self, path):
        subprocess.run(["convert", self.path, path], check=True, capture_output=True, timeout=60)
        return path
