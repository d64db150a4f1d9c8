"""While "Redact" rewrites a long composer, the agent's keyboard hook keeps passing other
keys on: a small window (tests/e2e/key_witness_win.cpp) whose own hook sits behind the
agent's sends keys one after another during the rewrite, and every one of them reaches it,
in order, while the composer is still being typed; the rewrite then completes (the composer
holds the redacted text; sending it is covered by the agent scenario). The keys' waits on
the hooks during the rewrite are printed beside the same keys' waits with the agent idle.
Under Wine on a private X desktop, with the stand-in app. Every step waits on a sign (the
badge, the composer's length, the card painted, the witness's log), never on a pause.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
    VELMIR_WITNESS   key_witness.exe
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, StandInLog, wait_for, window_geometry, windows_path  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import (EMAIL, PASSWORD, REDACT_AT, start_signed_in_agent, velmir_windows,  # noqa: E402
                           wait_not_sent_card)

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


BADGE_SIZE = (38, 206)


def millis(events, kind):
    return [float(detail.split("\t")[-1]) for k, detail in events if k == kind]


def figures(waits):
    waits = sorted(waits)
    return "longest %.1f ms, median %.1f ms over %d keys" % (waits[-1], waits[len(waits) // 2], len(waits))


class RedactMeanwhile(unittest.TestCase):
    def test_keys_for_another_window_pass_during_a_long_redact(self):
        self.assertEqual(len(FILLER + TYPED), LENGTH)
        with tempfile.TemporaryDirectory(prefix="velmir-redact-meanwhile-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            witness_log = os.path.join(tmp, "witness.log")
            witness = StandInLog(witness_log, "the key witness")
            started = []

            def before_agent():
                app = StandInApp(d, STANDIN, tmp, log_chars=True).start()
                # Its hook goes in before the agent's, so keys reach it only through the agent's.
                d.start([WITNESS, windows_path(witness_log), app.title, str(LENGTH), str(len(REDACTED))])
                wait_for(lambda: ("READY", "") in witness.events(), timeout=60, what="the key witness")
                started.append(app)

            _, agent, out, err = start_signed_in_agent(self, d, ds, tmp, AGENT, before_start=before_agent)
            app = started[0]

            def explain(what):
                print("%s\nwitness: %s\nactive window: %s (the app: %s)\nagent stdout:\n%s\nagent stderr:\n%s"
                      % (what, witness.events()[-10:], d.active_window(), app.window, out.text()[-2000:],
                         err.text()[-3000:]), file=sys.stderr)

            app.focus()
            # A click into the composer, as a user would: the agent's mouse hook asks the
            # system for the front window there and then. Without input of its own, a switch
            # is heard of only through a foreground event, which a busy machine can deliver
            # after the first keys typed, and those keys count for the window before.
            x, y, w, h = window_geometry(d, app.window)
            d.click(x + w // 2, y + h // 2)
            # The badge on the app: the watch has published it, so the hook takes its keys.
            wait_for(lambda: [g for g in velmir_windows(d) if g[3:] == BADGE_SIZE], timeout=60,
                     what="the presence badge on the app")
            # Typed, not pasted: a clean paste reaches the agent's buffer only through the
            # composer watch, which UI Automation under Wine 8 does not support.
            text = FILLER + TYPED
            # The first character alone, until the app has it: on a busy machine the first
            # keys after a switch can be lost on their way into the app.
            for _ in range(5):
                d.type(text[0])
                try:
                    app.wait_event("CHAR", timeout=30)
                    break
                except Exception:
                    pass
            for i in range(1, len(text), 500):  # one xdotool call is given 30 s
                d.type(text[i:i + 500], delay_ms=12)
            # The app holds all of it (so the agent's hook, which comes first, saw all of
            # it), and the witness has measured the floor.
            try:
                wait_for(lambda: any(k == "TYPED" for k, _ in witness.events()), timeout=120,
                         what="the composer to hold the typed text")
            except Exception:
                got = "".join(chr(int(c)) for k, c in app.events() if k == "CHAR")
                explain("the composer never held the %d characters typed; the app received %d: %r ... %r"
                        % (LENGTH, len(got), got[:40], got[-40:]))
                raise
            app.focus()
            d.key("Return")
            try:
                origin, _ = wait_not_sent_card(self, d, tmp, timeout=60)
            except Exception:
                explain("no card")
                raise
            d.click(origin[0] + REDACT_AT[0], origin[1] + REDACT_AT[1])
            try:
                wait_for(lambda: any(k == "START" for k, _ in witness.events()), timeout=60,
                         what="the rewrite to begin")
                wait_for(lambda: any(k == "DONE" for k, _ in witness.events()), timeout=300,
                         what="the key witness to finish")
            except Exception:
                explain("the Redact did not begin or end")
                raise
            events = witness.events()
            self.assertNotIn("LOST", [k for k, _ in events])
            rewritten = [l for l in err.text().splitlines() if "rewritten" in l]
            self.assertNotIn("STUCK", [k for k, _ in events],
                             "the composer stopped short of the redacted text; the agent rewrote: %s" % rewritten)
            sends = [tuple(int(v) for v in detail.split("\t")) for kind, detail in events if kind == "SEND"]
            self.assertEqual(sends[-1][1], len(REDACTED), "the rewrite did not complete; the composer's lengths "
                             "seen: %s ... %s" % (sends[:3], sends[-3:]))
            keys = [int(detail.split("\t")[0]) for kind, detail in events if kind == "KEY"]
            # The last SEND found the rewrite complete and sent nothing.
            self.assertEqual([n for n, _ in sends], list(range(len(sends))))
            self.assertEqual(keys, list(range(len(sends) - 1)), "keys lost or out of order")
            # Keys reached the witness while the composer was still being typed: each SEND
            # follows the arrival of the key before it. (Wine calls a thread's hook while
            # that thread waits inside its own SendInput, so under Wine even a hook thread
            # typing the composer itself lets keys through between its pauses: how long
            # they wait is what tells the two apart, in the figures below and in
            # bench/choice_wait_win.cpp.)
            mid_rewrite = [n for n, length in sends[1:] if 0 <= length < len(REDACTED)]
            self.assertTrue(mid_rewrite, sends[:5])
            # How long the keys waited on the hooks, meanwhile and with the agent idle.
            # Figures only: under Wine on a shared machine the floor itself moves by tens of
            # milliseconds (bench/choice_wait_win.cpp measures it properly).
            during = millis(events, "KEY")  # each sent while the composer was mid-rewrite
            print("\nkeys' wait on the hooks during the Redact: %s; idle: %s"
                  % (figures(during), figures(millis(events, "FLOOR"))), file=sys.stderr)

            self.assertNotIn("redaction did not take", err.text())
            d.stop(agent)


if __name__ == "__main__":
    unittest.main()
