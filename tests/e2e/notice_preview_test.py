"""--test-popup on a private desktop: the printed lines, and during each 3 s slot one
430 x 214 card with that variant's accent colour; then the "Not sent" card at 100 to
250%, sized for each scale. The screenshots (the four cards and the card at 250%) are kept
under the build folder (VELMIR_SHOTS) for a person to look at.

    VELMIR_AGENT   Velmir.exe
    VELMIR_SHOTS   folder for the screenshots
"""

import os
import queue
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, Screen as Shot, window_geometry  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
SHOTS = os.environ["VELMIR_SHOTS"]

WHITE = (0xFF, 0xFF, 0xFF)
BORDER = (0xE6, 0xED, 0xF5)
SCALES = [100, 125, 150, 200, 250]


def scaled(px, percent):
    """A 96-DPI length at a scale, rounded half away from zero as the agent does."""
    return (px * percent * 2 + 100) // 200


VARIANTS = [  # heading, accent, file name
    ("Velmir is active", (0x17, 0x69, 0xE0), "1-active.png"),
    ("Not sent", (0x8F, 0x1F, 0x35), "2-not-sent.png"),
    ("Worth a second look", (0xB8, 0x2D, 0x48), "3-second-look.png"),
    ("A note on this one", (0x0B, 0x7F, 0x70), "4-note.png"),
]


def lines_of(stream):
    q = queue.Queue()

    def pump():
        for line in stream:
            q.put(line)
        q.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return q


def next_line(q, timeout=60):
    line = q.get(timeout=timeout)
    if line is None:
        raise AssertionError("the preview ended early")
    return line


class NoticePreviewTest(unittest.TestCase):
    def card(self, d):
        """The card's screen rectangle (x, y, width, height), once it is mapped."""
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            for w in d.find_windows("^Velmir$"):
                return window_geometry(d, w)
            time.sleep(0.05)
        self.fail("no notice card on screen")

    def test_each_variant_in_turn(self):
        os.makedirs(SHOTS, exist_ok=True)
        with Desktop() as d:
            d.xdotool("mousemove", 2, 2)  # no button is hovered
            p = d.start([AGENT, "--test-popup"])
            q = lines_of(p.stdout)
            self.assertEqual(next_line(q), "velmir-agent \u00b7 notice preview\n")
            face = next_line(q)
            self.assertTrue(face.startswith("face: "), face)
            self.assertEqual(next_line(q), "\n")
            self.assertEqual(next_line(q), "showing each variant for 3s at the bottom of the screen\u2026\n")
            last_origin = None
            shots = []
            for heading, accent, name in VARIANTS:
                self.assertEqual(next_line(q), "  %s\n" % heading)
                x, y, w, h = self.card(d)
                self.assertEqual((w, h), (430, 214), heading)
                # Looked at once the card is painted (its primary button in the accent).
                deadline = time.monotonic() + 2.0
                while True:
                    shot = Shot(d, os.path.join(SHOTS, name + ".ppm"))
                    if shot.pixel(x + 40, y + 172) == accent or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                shots.append((shot, os.path.join(SHOTS, name)))
                self.assertEqual(shot.pixel(x + 40, y + 172), accent, heading + ": primary button")
                self.assertEqual(shot.pixel(x + 380, y + 12), WHITE, heading + ": background")
                self.assertEqual(shot.pixel(x, y + 107), BORDER, heading + ": left border")
                self.assertEqual(shot.pixel(x + 215, y + h - 1), BORDER, heading + ": bottom border")
                # The corners are cut round: the pixel at the corner is not the card's.
                self.assertNotIn(shot.pixel(x + 1, y + 1), (WHITE, BORDER), heading + ": corner")
                if last_origin is not None:
                    self.assertEqual((x, y), last_origin, "every variant stands in the same place")
                last_origin = (x, y)
            self.assertEqual(next_line(q), "\n")
            self.assertEqual(next_line(q), "the \"Not sent\" card at each scale, 2s each\u2026\n")
            for percent in SCALES:
                self.assertEqual(next_line(q), "  %d%%\n" % percent)
                want = (scaled(430, percent), scaled(214, percent))
                deadline = time.monotonic() + 1.5
                while True:
                    size = self.card(d)[2:]
                    if size == want or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                self.assertEqual(size, want, "the card at %d%%" % percent)
                if percent == SCALES[-1]:
                    x, y, w, h = self.card(d)
                    shot = Shot(d, os.path.join(SHOTS, "5-not-sent-250.png.ppm"))
                    shots.append((shot, os.path.join(SHOTS, "5-not-sent-250.png")))
                    self.assertEqual(shot.pixel(x + scaled(40, percent), y + scaled(172, percent)), VARIANTS[1][1],
                                     "the primary button where the scale puts it")
            self.assertEqual(next_line(q), "\n")
            self.assertEqual(next_line(q), "done.\n")
            self.assertEqual(p.wait(timeout=30), 0)
            self.assertEqual(p.stderr.read(), "")
        for shot, png in shots:
            shot.save_png(png)
            os.remove(shot.path)
        print("screenshots: " + SHOTS)


if __name__ == "__main__":
    unittest.main()
