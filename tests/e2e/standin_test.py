"""The desktop harness and the stand-in AI app on their own: typed text and Enter reach the
app, a paste reaches it, the screen shows its window. Every whole-agent test builds on this.

    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, set_clipboard  # noqa: E402

STANDIN = os.environ["VELMIR_STANDIN"]


class StandInTest(unittest.TestCase):
    def test_typed_text_enter_and_paste_reach_the_app(self):
        with tempfile.TemporaryDirectory(prefix="velmir-standin-") as tmp, Desktop() as d:
            app = StandInApp(d, STANDIN, tmp).start()
            app.focus()
            d.type("hello there")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "hello there")
            # The box was emptied by the submission; a second line arrives alone.
            d.type("again")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "again")
            set_clipboard(d, STANDIN, "from the clipboard")
            app.focus()
            d.key("ctrl+v")
            self.assertEqual(app.wait_event("PASTE"), "from the clipboard")

            # The edit box is drawn: its inside is the window colour, not the desktop's.
            shot = d.screenshot(os.path.join(tmp, "standin.png"))
            self.assertTrue(os.path.getsize(shot) > 0)
            geometry = d.xdotool("getwindowgeometry", "--shell", app.window)
            pos = dict(l.split("=") for l in geometry.split())
            inside = d.pixel(int(pos["X"]) + 60, int(pos["Y"]) + 60)
            self.assertEqual(inside, (255, 255, 255))


if __name__ == "__main__":
    unittest.main()
