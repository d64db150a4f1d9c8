"""A paste is judged on the whole clipboard text: a card number after the first 20,000
characters of a long paste is held back like any other, and a paste too long to judge in
the hook (over 4 Mi UTF-16 units) is held back as one that could not be checked. The
resident agent with the stand-in app under Wine on a private X desktop.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, post_to_class, set_clipboard, wait_for, windows_path  # noqa: E402
from window_protocol import PROTOCOL  # noqa: E402
from agent_session import Output, velmir_windows  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
CARD = "4111 1111 1111 1111"


class LongPaste(unittest.TestCase):
    def test_a_card_past_the_first_20000_characters_is_held_back(self):
        with tempfile.TemporaryDirectory(prefix="velmir-paste-") as tmp, Desktop() as d:
            data = os.path.join(tmp, "data")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                f.write('{"api_base": "", "supabase_url": "", "supabase_anon_key": ""}\n')
            app = StandInApp(d, STANDIN, tmp).start()
            env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1", "VELMIR_API_BASE": ""}
            agent = d.start([AGENT, "--verbose"], env=env)
            out, err = Output(agent.stdout), Output(agent.stderr)
            out.wait_for("on a block, the notice offers:", timeout=90)
            time.sleep(2.0)  # the hooks go in right after the tray
            clip = "notes " * 3417 + CARD  # 20,502 characters before the card
            set_clipboard(d, STANDIN, clip)
            app.focus()
            wait_for(lambda: [g for g in velmir_windows(d) if g[3:] == (38, 206)], timeout=30,
                     what="the presence badge on the app")
            time.sleep(1.5)  # the composer watch publishes the app within a pass
            d.key("ctrl+v")
            try:
                out.wait_for("BLOCKED", timeout=30)
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text()[-2000:], file=sys.stderr)
                raise
            self.assertIn("credit_card", out.text())
            time.sleep(1.0)  # time for a paste that got through to reach the app
            self.assertNotIn("PASTE", [k for k, _ in app.new_events()])
            d.key("ctrl+v")  # the second press pastes it anyway
            self.assertEqual(app.wait_event("PASTE"), clip)

            # Past the bound: never read, held back once with its own notice.
            p = d.start([STANDIN, "--set-clipboard-repeat", str(4 * 1024 * 1024 // 8 + 1), "too long"])
            self.assertEqual(p.wait(timeout=120), 0)
            d.stop(p)
            app.focus()
            time.sleep(1.0)
            d.key("ctrl+v")
            out.wait_for("paste_too_large_to_check", timeout=30)
            time.sleep(1.0)
            self.assertNotIn("PASTE", [k for k, _ in app.new_events()])

            # --status asks the running agent how its hooks fared.
            status = subprocess.run(["wine", AGENT, "--status"], env=d.env(env), capture_output=True, text=True,
                                    timeout=180)
            self.assertRegex(status.stdout, r"\n  hooks:           re-installed \d+ times?, \d+ s unwatched since start\n")

            self.assertTrue(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit))
            self.assertEqual(agent.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
