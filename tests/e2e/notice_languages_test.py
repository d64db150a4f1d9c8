"""--test-popup in each shipped language other than English (Wine's UI language follows
LANG): each card is 430 wide and at least 214 tall, and nothing it draws runs into its
margins, the strip under its buttons or past its bottom edge, which is where a text too
long for the room the card gave it would show. The command's own lines stay English. The
cards are saved, cut out of the screen, under VELMIR_SHOTS/<language>/ for a person to
look at (the demo's are beside them).

    VELMIR_AGENT   Velmir.exe
    VELMIR_SHOTS   folder for the screenshots
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, Screen as Shot, window_geometry  # noqa: E402
from notice_preview_test import SCALES, lines_of, next_line  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
SHOTS = os.environ["VELMIR_SHOTS"]

WHITE = (0xFF, 0xFF, 0xFF)
BORDER = (0xE6, 0xED, 0xF5)
LANGUAGES = ["de_DE", "fr_FR", "es_ES", "ja_JP", "zh_CN"]
VARIANTS = [  # heading as printed (English), accent, file name
    ("Velmir is active", (0x17, 0x69, 0xE0), "1-active.png"),
    ("Not sent", (0x8F, 0x1F, 0x35), "2-not-sent.png"),
    ("Worth a second look", (0xB8, 0x2D, 0x48), "3-second-look.png"),
    ("A note on this one", (0x0B, 0x7F, 0x70), "4-note.png"),
]


def stray_pixels(shot, x, y, w, h):
    """Pixels in the card's margins that are neither background nor border: the left and
    right margins beside the text column, the strip under the buttons and the last rows."""
    stray = []
    # Clear of the rounded corners (20 px) and the brand mark's row.
    for yy in range(y + 40, y + h - 12):
        for xx in list(range(x + 2, x + 20)) + list(range(x + w - 20, x + w - 2)):
            if shot.pixel(xx, yy) not in (WHITE, BORDER):
                stray.append((xx - x, yy - y))
    for yy in range(y + h - 18, y + h - 2):
        for xx in range(x + 12, x + w - 12):
            if shot.pixel(xx, yy) not in (WHITE, BORDER):
                stray.append((xx - x, yy - y))
    return stray


class NoticeLanguagesTest(unittest.TestCase):
    def card(self, d, previous):
        """The card's rectangle once it shows a new variant (it may be resized)."""
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            for w in d.find_windows("^Velmir$"):
                return window_geometry(d, w)
            time.sleep(0.05)
        self.fail("no notice card on screen")

    def run_language(self, d, locale):
        folder = os.path.join(SHOTS, locale.split("_")[0])
        os.makedirs(folder, exist_ok=True)
        env = {"LANG": locale + ".UTF-8", "LC_ALL": locale + ".UTF-8"}
        p = d.start([AGENT, "--test-popup"], env=env)
        q = lines_of(p.stdout)
        self.assertEqual(next_line(q), "velmir-agent \u00b7 notice preview\n", locale)
        next_line(q)  # face
        next_line(q)
        next_line(q)
        previous = None
        for heading, accent, name in VARIANTS:
            # The command's lines are for whoever runs it: English in every language.
            self.assertEqual(next_line(q), "  %s\n" % heading, locale)
            x, y, w, h = self.card(d, previous)
            self.assertEqual(w, 430, locale + " " + heading)
            self.assertGreaterEqual(h, 214, locale + " " + heading)
            # Looked at once painted: its heading's accent appears.
            deadline = time.monotonic() + 2.0
            while True:
                shot = Shot(d, os.path.join(folder, name + ".ppm"))
                painted = any(shot.pixel(xx, yy) == accent
                              for yy in range(y + 48, y + 76, 2) for xx in range(x + 24, x + 200))
                if painted or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertTrue(painted, "%s %s: the heading in the accent colour" % (locale, heading))
            # The geometry may have changed while painting (a taller card): read it again.
            x, y, w, h = self.card(d, previous)
            stray = stray_pixels(shot, x, y, w, h)
            self.assertEqual(stray[:10], [], "%s %s: drawn outside the text column" % (locale, heading))
            subprocess.run(["convert", shot.path, "-crop", "%dx%d+%d+%d" % (w + 24, h + 24, x - 12, y - 12),
                            "+repage", os.path.join(folder, name)], check=True, capture_output=True, timeout=60)
            os.remove(shot.path)
            previous = (x, y, w, h)
        self.assertEqual(next_line(q), "\n")
        next_line(q)  # the scales
        for _ in SCALES:
            next_line(q)
        self.assertEqual(next_line(q), "\n")
        self.assertEqual(next_line(q), "done.\n")
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertEqual(p.stderr.read(), "")

    def test_each_language(self):
        with Desktop() as d:
            d.xdotool("mousemove", 2, 2)  # no button is hovered
            for locale in LANGUAGES:
                with self.subTest(locale=locale):
                    self.run_language(d, locale)
        print("screenshots: " + SHOTS)


if __name__ == "__main__":
    unittest.main()
