"""The resident agent's hook thread never waits on its own output: started with --verbose
and its standard output and error pipes that nobody reads (a script that reads them only at
the end), it prints far more than a pipe holds while a long prompt is typed, and still holds
back a social security number typed next. When the reader starts, every line is there, in
order and unchanged. Under Wine on a private X desktop, with the stand-in app.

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
from desktop import Desktop, StandInApp, post_to_class, wait_for, windows_path  # noqa: E402
from window_protocol import PROTOCOL  # noqa: E402
from agent_session import Output, velmir_windows  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
SSN = "123-45-6789"
# 480 characters: each one typed prints the composer's whole text again, about 120 KB in all,
# where a pipe holds 64 KB.
PROMPT = ("please summarise the quarterly figures for the northern region " * 8)[:480]


class HookThreadOutput(unittest.TestCase):
    def test_a_pipe_nobody_reads_does_not_blind_the_hooks(self):
        with tempfile.TemporaryDirectory(prefix="velmir-pipe-") as tmp, Desktop() as d:
            data = os.path.join(tmp, "data")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                f.write('{"api_base": "", "supabase_url": "", "supabase_anon_key": ""}\n')
            app = StandInApp(d, STANDIN, tmp).start()
            env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1", "VELMIR_API_BASE": ""}
            agent = d.start([AGENT, "--verbose"], env=env)  # its pipes are not read yet
            # The tray window ("Velmir") comes just before the hooks go in.
            wait_for(lambda: velmir_windows(d), timeout=90, what="the agent's windows")
            time.sleep(2.0)
            app.focus()
            # The badge on the app: the agent watches it.
            wait_for(lambda: [g for g in velmir_windows(d) if g[3:] == (38, 206)], timeout=30,
                     what="the presence badge on the app")
            time.sleep(1.5)  # the composer watch publishes the app within a pass

            d.type(PROMPT)
            d.key("Return")
            try:
                self.assertEqual(app.wait_event("SUBMIT", timeout=60), PROMPT)
            except Exception:
                out, err = Output(agent.stdout), Output(agent.stderr)
                time.sleep(10)
                print("app:", app.events()[-5:], "\nagent stdout:\n" + out.text()[-3000:] +
                      "\nagent stderr:\n" + err.text()[-3000:], file=sys.stderr)
                raise
            d.type("my ssn is " + SSN)
            d.key("Return")
            time.sleep(2.0)  # time for a send that got through to reach the app
            self.assertNotIn(("SUBMIT", "my ssn is " + SSN), app.new_events(),
                             "the number went through while the output pipe was full")

            out, err = Output(agent.stdout), Output(agent.stderr)
            out.wait_for("BLOCKED", timeout=60)
            wait_for(lambda: "\u00b7 ChatGPT: my ssn is " + SSN[:-1] in err.text(), timeout=120,
                     what="the last line typed before the held-back send")
            # A line per character, each the composer's text so far, in typing order.
            typed = [line.split(": ", 1)[1] for line in err.lines if line.startswith("   \u00b7 ChatGPT: ")]
            prompt_lines = [t for i, t in enumerate(typed) if PROMPT.startswith(t) and (i == 0 or typed[i - 1] != t)]
            self.assertEqual(prompt_lines, [PROMPT[:n] for n in range(1, len(PROMPT) + 1)])
            self.assertNotIn("dropped", err.text())

            self.assertTrue(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit))
            self.assertEqual(agent.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
