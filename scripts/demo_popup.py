#!/usr/bin/env python3
"""The demo's look at the notice card: Velmir.exe --test-popup on a private X desktop, one
screenshot in the middle of each variant's 3 s, saved under build/win64/screenshots/demo.

    demo_popup.py            the cards in English
    demo_popup.py de_DE      in another language (Wine's UI language follows LANG), saved
                             with the language in front of the name: de-2-not-sent.png
"""

import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from desktop import Desktop  # noqa: E402

NAMES = ["1-active.png", "2-not-sent.png", "3-second-look.png", "4-note.png"]


def main(locale=None):
    exe = os.path.join(ROOT, "build", "win64", "bin", "Velmir.exe")
    out = os.path.join(ROOT, "build", "win64", "screenshots", "demo")
    os.makedirs(out, exist_ok=True)
    prefix = locale.split("_")[0] + "-" if locale else ""
    env = {"LANG": locale + ".UTF-8", "LC_ALL": locale + ".UTF-8"} if locale else None
    with Desktop() as d:
        d.xdotool("mousemove", 2, 2)
        p = d.start([exe, "--test-popup"], stderr=subprocess.STDOUT, env=env)
        shown = 0
        for line in p.stdout:
            sys.stdout.write(line)
            sys.stdout.flush()
            if line.startswith("  ") and shown < len(NAMES):
                time.sleep(1.5)
                d.screenshot(os.path.join(out, prefix + NAMES[shown]))
                shown += 1
        p.wait(timeout=30)
    print("screenshots of the four cards: " + os.path.join(out, prefix + "*.png"))
    return p.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else None))
