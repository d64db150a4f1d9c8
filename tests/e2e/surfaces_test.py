"""What the resident agent watches, under Wine on a private X desktop (no UI Automation):
a code editor is not a chat app, and a password box inside a watched app is nobody's
prompt. Reports go to tools/devserver.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
    VELMIR_EDITOR    cursor.exe (the same stand-in under a code editor's name)
"""

import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, wait_for  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import EMAIL, PASSWORD, ingested, start_signed_in_agent  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
EDITOR = os.environ["VELMIR_EDITOR"]
CARD = "4111 1111 1111 1111"


def bodies(ds):
    """Every request body the backend received, as one text."""
    return json.dumps([e.get("body") for e in ds.log()])


class WhatIsWatched(unittest.TestCase):
    def run_agent(self, d, ds, tmp, apps):
        started = []
        env, agent, out, err = start_signed_in_agent(
            self, d, ds, tmp, AGENT, before_start=lambda: started.extend(a.start() for a in apps))
        # Shown when the test fails (cleanups run before the report).
        self.addCleanup(lambda: print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(),
                                      file=sys.stderr))
        return out

    def test_a_code_editor_outside_its_ai_pane_passes_code_through_unreported(self):
        with tempfile.TemporaryDirectory(prefix="velmir-surfaces-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            editor = StandInApp(d, EDITOR, tmp, title="Stand-in editor")
            chat = StandInApp(d, STANDIN, tmp)
            out = self.run_agent(d, ds, tmp, [editor, chat])

            editor.focus()
            time.sleep(1.0)  # a composer watch pass
            line = "const card = '%s';" % CARD
            d.type(line)
            d.key("Return")
            # The first Enter reaches the editor: nothing held back.
            self.assertEqual(editor.wait_event("SUBMIT"), line)

            # The agent was watching all along: the chat app beside it is judged and reported.
            chat.focus()
            time.sleep(1.0)
            d.type("hello there")
            d.key("Return")
            self.assertEqual(chat.wait_event("SUBMIT"), "hello there")
            out.wait_for("SUBMITTED")
            wait_for(lambda: ingested(ds), timeout=60, what="the chat app's report")
            self.assertEqual(ingested(ds), ["submitted"])
            self.assertNotIn("4111", bodies(ds))
            self.assertNotIn("Cursor", out.text())
            self.assertNotIn("4111", out.text())

    def test_a_password_box_in_a_watched_app_is_never_recorded(self):
        with tempfile.TemporaryDirectory(prefix="velmir-surfaces-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            app = StandInApp(d, STANDIN, tmp, extra_args=["--password-box"])
            out = self.run_agent(d, ds, tmp, [app])

            app.focus()
            time.sleep(1.0)  # a composer watch pass
            d.type("hello ")
            d.key("Tab")
            d.type("Hunter2-Secret")  # at once: the first keys race the app's own Tab
            d.key("Tab")
            # Back in the prompt as the user sees it: the caret has moved.
            wait_for(lambda: ("FOCUS", "prompt") in app.events(), timeout=20, what="the focus back in the prompt")
            d.type("there")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "hello there")
            self.assertIn(("PASSWORD", "Hunter2-Secret"), app.events())
            out.wait_for("SUBMITTED")
            wait_for(lambda: ingested(ds), timeout=60, what="the report")
            self.assertNotIn("Hunter2", bodies(ds))
            self.assertNotIn("Hunter2", out.text())
            self.assertIn("there", bodies(ds))


if __name__ == "__main__":
    unittest.main()
