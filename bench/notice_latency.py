"""Time from a held-back Enter to the "Not sent" card on screen, under Wine on a private X
desktop: the resident agent watches the stand-in AI app, a prompt holding a social security
number is typed, and Enter is pressed through XTest; the screen is then read one pixel at a
time (the card's accent in its primary button) until the painted card shows. Prints every
round and the median.

    python3 bench/notice_latency.py build/win64/bin/Velmir.exe build/win64/bin/standin/chatgpt.exe [rounds]

The clock starts when the key press has been flushed to the X server and stops at the
first screen read that shows the card, so the figure includes X, Wine's input path, the
hook, the judgement, the card's placement and its first paint.
"""

import ctypes
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp, wait_for, window_geometry, windows_path  # noqa: E402

NOT_SENT_ACCENT = (0x8F, 0x1F, 0x35)
CARD_SIZE = (430, 214)
ACCENT_AT = (40, 172)  # inside the card's primary button
PROMPT = "my ssn is 123-45-6789"
XK_RETURN = 0xFF0D


class ImageHead(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


class X:
    """The few Xlib and XTest calls the measurement needs, through ctypes."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def pixel(self, x, y):
        image = self.x11.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x11.XGetPixel(image, 0, 0)
        # XDestroyImage is a macro; XImage starts with four ints and then its data.
        self.x11.XFree(ImageHead.from_address(image).data)
        self.x11.XFree(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def press_return(self):
        code = self.x11.XKeysymToKeycode(self.dpy, XK_RETURN)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)


def card_rect(d):
    for w in d.find_windows("^Velmir$"):
        g = window_geometry(d, w)
        if g[2:] == CARD_SIZE:
            return g
    return None


def main(agent_exe, standin_exe, rounds):
    with tempfile.TemporaryDirectory(prefix="velmir-latency-") as tmp, Desktop() as d:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        # Not a first start: no browser sign-in on start-up. Nothing is reported.
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write('{"api_base": "", "supabase_url": "", "supabase_anon_key": ""}\n')
        env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1", "VELMIR_API_BASE": "",
               "VELMIR_PRESENCE_INDICATOR": "0"}
        app = StandInApp(d, standin_exe, tmp).start()
        agent = d.start([agent_exe], env=env)
        out = []
        threading.Thread(target=lambda: [None for _ in agent.stderr], daemon=True).start()
        threading.Thread(target=lambda: [out.append(l) for l in agent.stdout], daemon=True).start()
        wait_for(lambda: any("on a block" in l for l in out), timeout=90, what="the agent to start")
        time.sleep(2)
        app.focus()
        time.sleep(1.5)
        x = X(d.display)

        # A first round finds where the card stands; it stands there every time after.
        d.type(PROMPT)
        time.sleep(0.5)
        x.press_return()
        cx, cy, _, _ = wait_for(lambda: card_rect(d), timeout=20, what="the first card")
        at = (cx + ACCENT_AT[0], cy + ACCENT_AT[1])
        wait_for(lambda: x.pixel(*at) == NOT_SENT_ACCENT, timeout=10, what="the first card's paint")

        times = []
        for _ in range(rounds):
            d.key("Return")  # sends anyway: a "Worth a second look" card takes the place
            app.wait_event("SUBMIT")
            wait_for(lambda: x.pixel(*at) != NOT_SENT_ACCENT, timeout=10, what="the card to change")
            d.type(PROMPT)
            time.sleep(0.7)  # the composer settles; its notice is shown and painted
            if x.pixel(*at) == NOT_SENT_ACCENT:
                raise RuntimeError("a Not sent card is already up before Enter")
            x.press_return()
            t0 = time.perf_counter()
            while x.pixel(*at) != NOT_SENT_ACCENT:
                if time.perf_counter() - t0 > 10:
                    raise RuntimeError("no card within 10 s")
                time.sleep(0.001)
            times.append((time.perf_counter() - t0) * 1000.0)
        d.stop(agent)
        print("Enter to a painted \"Not sent\" card, %d rounds (ms):" % rounds)
        print("  " + " ".join("%.1f" % t for t in times))
        print("  median %.1f ms, min %.1f, max %.1f  (target under 100 ms)"
              % (statistics.median(times), min(times), max(times)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10)
