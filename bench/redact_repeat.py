"""Redact over and over under Wine: the resident agent watches the stand-in AI app; a prompt
holding a social security number is typed, its Enter held back, "Redact" clicked on the
card and Enter pressed again, ROUNDS times (40 by default). Prints how many sends reached
the app clean, how many were held back again (a rewrite not seen to take) and how many
leaked the number.

    VELMIR_AGENT=build/win64/bin/Velmir.exe VELMIR_STANDIN=build/win64/bin/standin/chatgpt.exe \
        python3 bench/redact_repeat.py
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import EMAIL, PASSWORD, REDACT_AT, start_signed_in_agent, wait_not_sent_card  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
N = int(os.environ.get("ROUNDS", "40"))


class RedactRepeat(unittest.TestCase):
    def test_redact_again_and_again(self):
        with tempfile.TemporaryDirectory() as tmp, DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            started = []
            env, agent, out, err = start_signed_in_agent(
                self, d, ds, tmp, AGENT, None, before_start=lambda: started.append(StandInApp(d, STANDIN, tmp).start()))
            app = started[0]
            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass
            leaked = held = clean = 0
            for i in range(N):
                d.xdotool("mousemove", 1100, 700)
                d.type("r%d my ssn is 123-45-6789" % i)
                d.key("Return")
                (x, y), _ = wait_not_sent_card(self, d, tmp)
                d.click(x + REDACT_AT[0], y + REDACT_AT[1])
                time.sleep(1.0)  # the rewrite goes in, as a user would wait to see it
                d.key("Return")
                try:
                    got = app.wait_event("SUBMIT", timeout=5)
                except Exception:
                    got = None
                if got is None:
                    held += 1
                    for key in ("Escape", "ctrl+a", "BackSpace"):  # an empty composer for the next round
                        d.key(key)
                elif "6789" in got:
                    leaked += 1
                else:
                    clean += 1
            print("rounds %d: clean %d, held back again %d, leaked %d" % (N, clean, held, leaked))
            print("redaction did not take lines:", err.text().count("did not take"))
            d.stop(agent)


if __name__ == "__main__":
    unittest.main()
