"""While "Redact" rewrites a long composer, the agent's keyboard hook keeps passing other
keys on: a small window (tests/e2e/key_witness_win.cpp) whose own hook sits behind the
agent's sends keys one after another during the rewrite, and every one of them reaches it,
in order, while the composer is still being typed; the rewrite then completes (the composer
holds the redacted text; sending it is covered by the agent scenario). Under Wine on a private X desktop, with the stand-in app.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
    VELMIR_WITNESS   key_witness.exe
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, StandInLog, wait_for, windows_path  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import EMAIL, PASSWORD, REDACT_AT, start_signed_in_agent, wait_not_sent_card  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
WITNESS = os.environ["VELMIR_WITNESS"]
TYPED = " my ssn is 123-45-6789"
# Just under the 1,000 characters the agent keeps of a composer: without UI Automation (Wine)
# a longer one cannot be read back whole, and the agent leaves it as it is rather than retype
# its tail over it.
LENGTH = 990
FILLER = ("the quarterly figures for the northern region, line by line " * 100)[:LENGTH - len(TYPED)]
REDACTED = FILLER + " my ssn is [REDACTED]"


class RedactMeanwhile(unittest.TestCase):
    def test_keys_for_another_window_pass_during_a_long_redact(self):
        self.assertEqual(len(FILLER + TYPED), LENGTH)
        with tempfile.TemporaryDirectory(prefix="velmir-redact-meanwhile-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            witness_log = os.path.join(tmp, "witness.log")
            witness = StandInLog(witness_log, "the key witness")
            started = []

            def before_agent():
                app = StandInApp(d, STANDIN, tmp).start()
                # Its hook goes in before the agent's, so keys reach it only through the agent's.
                d.start([WITNESS, windows_path(witness_log), app.title, str(len(REDACTED))])
                wait_for(lambda: ("READY", "") in witness.events(), timeout=60, what="the key witness")
                started.append(app)

            _, agent, out, err = start_signed_in_agent(self, d, ds, tmp, AGENT, before_start=before_agent)
            app = started[0]
            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass
            # Typed, not pasted: a clean paste reaches the agent's buffer only through the
            # composer watch, which UI Automation under Wine 8 does not support.
            text = FILLER + TYPED
            for i in range(0, len(text), 500):  # one xdotool call is given 30 s
                d.type(text[i:i + 500], delay_ms=12)
            d.key("Return")
            origin, _ = wait_not_sent_card(self, d, tmp)
            d.click(origin[0] + REDACT_AT[0], origin[1] + REDACT_AT[1])

            try:
                wait_for(lambda: any(k == "DONE" for k, _ in witness.events()), timeout=300,
                         what="the key witness to finish")
            except Exception:
                print("witness:", witness.events()[-10:], "\nagent stderr:\n" + err.text()[-3000:], file=sys.stderr)
                raise
            events = witness.events()
            self.assertNotIn("LOST", [k for k, _ in events])
            sends = [tuple(int(v) for v in detail.split("\t")) for kind, detail in events if kind == "SEND"]
            self.assertEqual(sends[-1][1], len(REDACTED), "the rewrite did not complete; the composer's lengths "
                             "seen: %s ... %s" % (sends[:3], sends[-3:]))
            keys = [int(detail) for kind, detail in events if kind == "KEY"]
            # The last SEND found the rewrite complete and sent nothing.
            self.assertEqual([n for n, _ in sends], list(range(len(sends))))
            self.assertEqual(keys, list(range(len(sends) - 1)), "keys lost or out of order")
            # Keys reached the witness while the composer was still being typed: each SEND
            # follows the arrival of the key before it.
            mid_rewrite = [n for n, length in sends[1:] if 0 <= length < len(REDACTED)]
            self.assertTrue(mid_rewrite, sends[:5])

            self.assertNotIn("redaction did not take", err.text())
            d.stop(agent)


if __name__ == "__main__":
    unittest.main()
