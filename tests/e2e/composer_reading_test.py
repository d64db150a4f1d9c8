"""Sends the keystroke buffer cannot vouch for are judged on what the composer holds: the
resident agent with the stand-in app (a standard edit box, read through WM_GETTEXT, so
without UI Automation) under Wine on a private X desktop. After caret moves, an Escape, an
undo after Redact, a paste between typed parts, or a paste through the edit box's own
context menu, the app never receives a number without the card first, and no report carries
a text the app did not hold.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, post_to_class, set_clipboard, wait_for, window_geometry  # noqa: E402
from window_protocol import PROTOCOL  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import EMAIL, PASSWORD, REDACT_AT, start_signed_in_agent, wait_not_sent_card  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
SSN = "123-45-6789"
TYPED = "   \u00b7 ChatGPT: "  # the verbose line of each key the agent takes for the app


class ComposerReading(unittest.TestCase):
    def test_the_app_never_receives_a_number_without_the_card_first(self):
        with tempfile.TemporaryDirectory(prefix="velmir-reading-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            app = []
            env, agent, out, err = start_signed_in_agent(
                self, d, ds, tmp, AGENT, before_start=lambda: app.append(StandInApp(d, STANDIN, tmp).start()))
            app = app[0]
            d.xdotool("mousemove", 1100, 700)  # no button of a coming card is hovered
            app.focus()

            def typed(text):
                """Types text and waits until the agent has taken its last key for the app: a
                verbose line per key, or for the key that completes a finding its "detected"."""
                before, found = err.text().count(TYPED), out.text().count("detected")
                d.type(text)
                wait_for(lambda: err.text().count(TYPED) + out.text().count("detected") - found >= before + len(text),
                         timeout=30, what="the agent to take " + repr(text))

            # The agent takes keys for the app once its composer watch has published it.
            wait_for(lambda: (d.type("x"), d.key("BackSpace"), TYPED + "x" in err.text())[2], timeout=30,
                     interval=0.5, what="the app watched")

            def blocked(count):
                try:
                    out.wait_for_count("BLOCKED", count)
                except Exception:
                    print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text()[-3000:], file=sys.stderr)
                    raise
                # The held Enter was swallowed at the hook: it can no longer reach the app.
                self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])

            def clear_composer():
                # End and Backspaces, not Ctrl+A: under Wine the hook now and then reads a
                # Control pressed by xdotool a moment before the key as up.
                d.key("End")
                d.key(*["BackSpace"] * 40)
                wait_for(lambda: err.lines and err.lines[-1] == TYPED, what="the composer emptied")

            # Row 1: the caret moved home, the rest of the number typed in front.
            typed("6789")
            d.key("Home")
            typed("123-45-")
            d.key("Return")
            blocked(1)
            # Row 2: Escape dismisses the card; the app keeps its text, and the hold with it:
            # the next Enter is the second press, read again and let through.
            d.key("Escape")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), SSN)
            out.wait_for("SENT ANYWAY")

            # Row 3: Redact, then the app's own undo puts the number back.
            typed("my ssn is " + SSN)
            d.key("Return")
            blocked(2)
            x, y = wait_not_sent_card(self, d, tmp)[0]
            d.click(x + REDACT_AT[0], y + REDACT_AT[1])
            wait_for(lambda: "rewritten" in err.text(), what="the composer rewritten")
            d.key("ctrl+z")
            d.key("Return")
            wait_for(lambda: out.text().count("BLOCKED") >= 3 or any(k == "SUBMIT" for k, _ in app.events()),
                     what="the send after the undo judged")
            sent = [v for k, v in app.new_events() if k == "SUBMIT"]
            # Whatever the edit box's undo restored, the number never goes unseen.
            self.assertTrue(all(SSN not in v for v in sent), sent)
            if not sent:
                clear_composer()

            # Row 4: a paste between typed parts completes the number.
            typed("my ssn is ")
            set_clipboard(d, STANDIN, "123-45-")
            app.focus()
            d.key("ctrl+v")
            app.wait_event("PASTE")
            typed("6789")
            before = out.text().count("BLOCKED")
            d.key("Return")
            blocked(before + 1)
            clear_composer()

            # Row 5: Caps Lock on; the key reaches the app in upper case and must be seen so.
            d.key("Caps_Lock")
            found = out.text().count("[api_key]")
            typed("my key is akiaiosfodnn7example")
            # Seen as typed, before any send: the keys as recorded hold the key's upper case.
            wait_for(lambda: out.text().count("[api_key]") > found, timeout=10, what="the key detected as typed")
            self.assertIn("detected     ChatGPT  [api_key]", out.text())
            before = out.text().count("BLOCKED")
            d.key("Return")
            blocked(before + 1)
            wait_not_sent_card(self, d, tmp)
            d.key("Caps_Lock")
            clear_composer()

            # Row 6: the number's digits typed on the keypad, with Num Lock on. By keycode
            # (the keypad's 1 is 87), so that xdotool adds no Shift of its own for the keysym.
            d.key("Num_Lock")
            typed("my ssn is ")
            keypad = {"1": 87, "2": 88, "3": 89, "4": 83, "5": 84, "6": 85, "7": 79, "8": 80, "9": 81, "-": 82}
            for ch in SSN:
                before = err.text().count(TYPED) + out.text().count("detected")
                d.xdotool("key", str(keypad[ch]))
                wait_for(lambda: err.text().count(TYPED) + out.text().count("detected") > before,
                         timeout=30, what="the agent to take keypad " + ch)
            before = out.text().count("BLOCKED")
            d.key("Return")
            blocked(before + 1)
            wait_not_sent_card(self, d, tmp)
            d.key("Num_Lock")
            clear_composer()

            # Row 7: right click, the edit box's own menu, Paste.
            set_clipboard(d, STANDIN, "my ssn is " + SSN)
            app.focus()
            ax, ay, _, _ = window_geometry(d, app.window)
            d.click(ax + 60, ay + 40, button=3)
            d.key("p")  # the menu's &Paste
            self.assertEqual(app.wait_event("PASTE"), "my ssn is " + SSN)
            before = out.text().count("BLOCKED")
            d.key("Return")
            blocked(before + 1)

            # What the app held, or the mark of a text the agent could not confirm; never a
            # reconstruction such as "6789123-45-" or "my ssn is 6789".
            held = {SSN, "my ssn is " + SSN, "my ssn is [REDACTED]", "[text not confirmed]", "my ssn is 123-45-",
                    "MY KEY IS AKIAIOSFODNN7EXAMPLE"}
            texts = wait_for(lambda: (lambda t: t if len(t) >= 8 else None)(
                [e["body"]["prompt_text"] for e in ds.log("/api/evaluate") if "body" in e]),
                timeout=60, what="the reports at the dev server")
            self.assertTrue(set(texts) <= held, texts)
            self.assertIn(SSN, texts)

            self.assertTrue(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit))
            self.assertEqual(agent.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
