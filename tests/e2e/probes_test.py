"""The probes of Velmir.exe under Wine, on a private X desktop.

usage: probes_test.py  (VELMIR_EXE names Velmir.exe, VELMIR_STANDIN the stand-in AI app)
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp  # noqa: E402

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


def main():
    exe, standin = os.environ["VELMIR_EXE"], os.environ["VELMIR_STANDIN"]
    with tempfile.TemporaryDirectory(prefix="velmir-probes-") as tmp, Desktop() as d:
        rc, out, err = run(d, [exe, "--probe-focus"])
        check("--probe-focus fails to start UI Automation under Wine",
              rc == 1 and out == "" and err.startswith("could not start UI Automation: "), repr(err))
        rc, out, err = run(d, [exe, "--probe-send"])
        check("--probe-send fails to start UI Automation under Wine",
              rc == 1 and out == "" and err.startswith("UI Automation unavailable: "), repr(err))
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
