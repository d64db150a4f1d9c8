"""The probes of Velmir.exe under Wine, on a private X desktop.

usage: probes_test.py  (VELMIR_EXE names Velmir.exe, VELMIR_STANDIN the stand-in AI app)

Wine 8 has no UI Automation: the focus and send probes must say so and end. Wine 10 has
one that answers partly (VELMIR_UIA_EXPECTED=1, set by scripts/wine10): the probes must
then run, print a reading soon after the focus changes, and name the focus it gives (the
desktop root) as unknown rather than as an element.
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, windows_path  # noqa: E402

passes = failures = 0
CLOSING = ("A terminal window is captured when every session it draws is running an\n"
           "AI CLI, or, in a window mixing assistants and shells, while the selected\n"
           "tab's title matches only sessions running one. A tab switch ends the\n"
           "watch at once (tabwatch).\n"
           "See docs/terminal-capture.md.\n")


def check(what, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
    else:
        failures += 1
        print("FAIL: %s %s" % (what, detail))


def run(d, argv, timeout=120):
    p = d.start(argv)
    out, err = p.communicate(timeout=timeout)
    d.stop(p)
    return p.returncode, out, err


class Lines:
    """A running probe's standard output, line by line, waited on with a deadline."""

    def __init__(self, p):
        self.p, self.lines, self.cond = p, [], threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def wait_for(self, pattern, start=0, timeout=30):
        """Index and arrival time of the first line from `start` on matching `pattern`."""
        deadline = time.monotonic() + timeout
        i = start
        with self.cond:
            while True:
                while i < len(self.lines):
                    at, line = self.lines[i]
                    if line is None:
                        return None, None
                    if re.search(pattern, line):
                        return i, at
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None, None
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "".join(line for _, line in self.lines if line)


def probes_without_uia(d, exe):
    rc, out, err = run(d, [exe, "--probe-focus"])
    check("--probe-focus fails to start UI Automation under Wine",
          rc == 1 and out == "" and err.startswith("could not start UI Automation: "), repr(err))
    rc, out, err = run(d, [exe, "--probe-send"])
    check("--probe-send fails to start UI Automation under Wine",
          rc == 1 and out == "" and err.startswith("UI Automation unavailable: "), repr(err))


def probes_with_uia(d, exe, standin, tmp):
    """The focus and send probes against a UI Automation that answers partly."""
    tree_file = os.path.join(tmp, "tree.txt")
    focus = d.start([exe, "--probe-focus", "--tree", windows_path(tree_file)])
    send = d.start([exe, "--probe-send"])
    focus_out, send_out = Lines(focus), Lines(send)
    i, _ = focus_out.wait_for(r"^Click into the box", timeout=60)
    check("--probe-focus runs with UI Automation", i is not None, repr(focus_out.text()))
    app = StandInApp(d, standin, tmp).start()
    focused_at = time.monotonic()
    app.focus()
    i, at = focus_out.wait_for(r"^chatgpt\.exe$", timeout=30)
    check("--probe-focus prints the stand-in app after the focus changed", i is not None, repr(focus_out.text()))
    if i is not None:
        print("--probe-focus: reading %.2f s after the stand-in app was shown" % (at - focused_at))
        j, _ = focus_out.wait_for(r"^  ", start=i + 1, timeout=10)
        line = focus_out.lines[j][1] if j is not None else ""
        print("--probe-focus under this UI Automation: " + line.rstrip())
        # Wine 10 gives the desktop root as the focus: unknown, not an element.
        check("--probe-focus names a window-level focus as unknown, or lists a control",
              line.startswith("  focus unknown: ") or line.startswith("  focus  "), repr(line))
        k, _ = focus_out.wait_for(r"^  tree written to ", start=i + 1, timeout=30)
        check("--probe-focus --tree writes the tree", k is not None and os.path.exists(tree_file),
              repr(focus_out.text()))
        if k is not None and os.path.exists(tree_file):
            with open(tree_file, encoding="utf-8") as f:
                dump = f.read()
            check("the tree dump names the stand-in app and no window title",
                  "focus tree of chatgpt.exe" in dump and "Stand-in" not in dump, repr(dump[:400]))
    i, at = send_out.wait_for(r"^\u2500\u2500 chatgpt\.exe \(watched\)$", timeout=30)
    check("--probe-send prints the stand-in app", i is not None, repr(send_out.text()))
    if i is not None:
        j, _ = send_out.wait_for(r"^   ", start=i + 1, timeout=10)
        line = send_out.lines[j][1] if j is not None else ""
        print("--probe-send under this UI Automation: " + line.rstrip())
        check("--probe-send reads something or says the focus is unknown",
              line.startswith("   focus unknown: ") or re.match(r"^   \d+ button\(s\) near the composer$", line),
              repr(line))
    d.stop(focus)
    d.stop(send)
    d.stop(app.proc)


def main():
    exe, standin = os.environ["VELMIR_EXE"], os.environ["VELMIR_STANDIN"]
    with tempfile.TemporaryDirectory(prefix="velmir-probes-") as tmp, Desktop() as d:
        if os.environ.get("VELMIR_UIA_EXPECTED") == "1":
            probes_with_uia(d, exe, standin, tmp)
        else:
            probes_without_uia(d, exe)
        rc, out, _ = run(d, [exe, "--probe-terminals"])
        check("--probe-terminals with no terminal", rc == 0 and out == "no terminal windows open\n\n" + CLOSING,
              repr(out))
        rc, out, _ = run(d, [exe, "--probe-markers"])
        check("--probe-markers without an AI app",
              rc == 0 and re.fullmatch(r"visible top-level windows: \d+\ncatalogued windows: 0\n"
                                       r"would carry a marker: 0\n", out), repr(out))

        app = StandInApp(d, standin, tmp).start()
        app.focus()
        hwnd = "0x%x" % int(dict(app.events())["READY"])
        rc, out, _ = run(d, [exe, "--probe-markers"])
        check("--probe-markers with the stand-in app",
              rc == 0 and re.fullmatch(
                  r"visible top-level windows: \d+\n"
                  r"  hwnd %s  chatgpt\.exe {14}ChatGPT {12}Always\n"
                  r"catalogued windows: 1\n"
                  r"would carry a marker: 1\n"
                  r"  hwnd %s  Velmir \u00b7 ChatGPT  compact=false\n" % (hwnd, hwnd), out), repr(out))
        probe = d.start([exe, "--probe"])
        lines = []
        threading.Thread(target=lambda: lines.extend(probe.stdout), daemon=True).start()
        time.sleep(8)  # sixteen passes with the same application in front
        d.stop(probe)
        text = "".join(lines)
        check("--probe banner", text.startswith(
            "velmir-agent \u00b7 probe. Focus each AI app in turn; ctrl-c to stop.\n\n"), repr(text))
        check("--probe names the stand-in app once",
              text.count("chatgpt.exe                  \u2192 ChatGPT  [Always]\n") == 1, repr(text))
    print("%d passed, %d failed" % (passes, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
