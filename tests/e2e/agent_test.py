"""The resident agent with the stand-in AI desktop app, under Wine on a private X desktop:
keys typed with xdotool pass through the agent's low-level hooks into the app, and what the
agent holds back never reaches it. Reports go to tools/devserver.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, StandInApp, set_clipboard, wait_for, wine_env, windows_path  # noqa: E402
from devserver import DevServer  # noqa: E402

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
EMAIL, PASSWORD = "ana@example.test", "correct horse"
SSN = "123-45-6789"
CARD = "4111 1111 1111 1111"


class Output:
    """Collects a process's output lines as they come."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        self._t = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._t.start()

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self._lock:
            return "\n".join(self.lines)

    def wait_for(self, needle, timeout=20):
        return wait_for(lambda: needle in self.text(), timeout=timeout, what=repr(needle))


def ingested(ds):
    return [e["body"]["prompt_structure"]["agent_capture"]
            for e in ds.log("/api/events/ingest") if e.get("status") == 200 or "body" in e]


class AgentWithStandInApp(unittest.TestCase):
    def test_typed_sends_pastes_reports_and_a_second_start(self):
        with tempfile.TemporaryDirectory(prefix="velmir-agent-e2e-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            env = dict(ds.env(), VELMIR_DATA_DIR=windows_path(os.path.join(tmp, "data")),
                       VELMIR_NO_INSTALL="1")
            signin = subprocess.run(["wine", AGENT, "--sign-in", "--email", EMAIL, "--password", PASSWORD],
                                    env=d.env(env), capture_output=True, text=True, timeout=180)
            self.assertEqual(signin.returncode, 0, signin.stderr)

            app = StandInApp(d, STANDIN, tmp).start()
            agent = d.start([AGENT, "--verbose"], env=env)
            out, err = Output(agent.stdout), Output(agent.stderr)
            out.wait_for("on a block, the notice offers: Both", timeout=60)
            text = out.text()
            self.assertIn("velmir-agent \u00b7 Windows\nreporting: enabled\nwatching. ctrl-c to stop.\n", text)
            self.assertIn("signed in as " + EMAIL, text)
            time.sleep(1.0)
            time.sleep(1.0)  # the hooks go in right after the tray

            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass

            # A clean prompt reaches the app and is reported as submitted.
            d.type("hello there")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "hello there")
            out.wait_for("SUBMITTED")

            # A social security number: the first Enter is held back, the second goes.
            d.type("my ssn is " + SSN)
            d.key("Return")
            out.wait_for("BLOCKED")
            out.wait_for("press Enter again to send anyway")
            time.sleep(1.0)
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "my ssn is " + SSN)
            out.wait_for("SENT ANYWAY")

            # A file chosen in the app's open dialog goes with the next send, named with its
            # type and size; a dialog left with Escape attaches nothing.
            doc = os.path.join(tmp, "q3 report.pdf")
            with open(doc, "wb") as f:
                f.write(b"%PDF" + b"0" * 1020)
            for confirm, prompt in (("Return", "see the report"), ("Escape", "no file this time")):
                app.focus()
                d.key("ctrl+o")
                d.activate(d.wait_window("^Open$", timeout=60))
                d.type(windows_path(doc), delay_ms=10)
                time.sleep(1.5)  # the composer watch reads the dialog's file-name box each pass
                d.key(confirm)
                self.assertEqual(app.wait_event("PICKED", timeout=30), windows_path(doc) if confirm == "Return" else "")
                app.focus()
                time.sleep(1.5)  # the dialog's going is noticed, and the app published again
                d.type(prompt)
                d.key("Return")
                self.assertEqual(app.wait_event("SUBMIT"), prompt)
            out.wait_for("ATTACHED     ChatGPT  [q3 report.pdf]")
            self.assertEqual(out.text().count("ATTACHED"), 1)

            # A card number on the clipboard: the first Ctrl+V is swallowed, the second passes.
            set_clipboard(d, STANDIN, CARD)
            app.focus()
            time.sleep(1.0)
            blocked_before = out.text().count("BLOCKED")
            d.key("ctrl+v")
            wait_for(lambda: out.text().count("BLOCKED") > blocked_before, what="the paste to be blocked")
            time.sleep(1.0)
            self.assertNotIn("PASTE", [k for k, _ in app.new_events()])
            d.key("ctrl+v")
            self.assertEqual(app.wait_event("PASTE"), CARD)

            # A second agent pokes the first and ends quietly.
            second = d.start([AGENT], env=env)
            second.wait(timeout=120)
            second_out, second_err = second.communicate()
            self.assertEqual(second.returncode, 0)
            self.assertEqual(second_out + second_err, "")
            self.assertIsNone(agent.poll())

            try:
                kinds = wait_for(lambda: (lambda k: k if len(k) >= 8 else None)(ingested(ds)),
                                 timeout=60, what="eight reports at the dev server")
            except Exception:
                print("dev server log:", [(e["path"], e.get("status")) for e in ds.log()], file=sys.stderr)
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
            # The typed number is announced as it completes (composer_settled); the held-back
            # paste and its second try are reported like the sends.
            self.assertEqual(kinds, ["submitted", "composer_settled", "blocked_before_send",
                                     "overridden_by_sender", "submitted", "submitted",
                                     "blocked_before_send", "overridden_by_sender"])
            files = [e["body"].get("attachment_metadata") for e in ds.log("/api/evaluate") if "body" in e]
            self.assertIn([{"filename": "q3 report.pdf", "mime_type": "application/pdf", "size_bytes": 1024}], files)
            self.assertEqual(sum(1 for f in files if f), 1)
            d.stop(agent)


if __name__ == "__main__":
    unittest.main()
