"""A console window running a stand-in AI command-line tool, watched by the resident agent,
under Wine on a private X desktop. Wine's console host draws the window; a cmd.exe session
starts the tool (claude.exe, tests/e2e/standin_cli_win.cpp), so the console's process tree
shows an AI tool under an ordinary shell, as on a user's desktop. Keys typed with xdotool
pass through the agent's hooks into the console; a held-back line never reaches the tool.
Once the tool has ended, the same window is a plain shell and is no longer watched.

    VELMIR_AGENT     Velmir.exe
    VELMIR_CLI       claude.exe (the stand-in tool)
    VELMIR_SHOTS     folder for the screenshots (optional)
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, Screen, StandInLog, wait_for, window_geometry, windows_path  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import (EMAIL, PASSWORD, REDACT_AT, ingested, start_signed_in_agent,  # noqa: E402
                           wait_not_sent_card)

AGENT = os.environ["VELMIR_AGENT"]
CLI = os.environ["VELMIR_CLI"]
SHOTS = os.environ.get("VELMIR_SHOTS")
CARD = "4111 1111 1111 1111"
LABEL = "Console Host \u00b7 claude"
CLOSING = ("\nA terminal window is captured when every session it draws is running an\n"
           "AI CLI, or, in a window mixing assistants and shells, while the selected\n"
           "tab's title matches only sessions running one. A tab switch ends the\n"
           "watch at once (tabwatch).\n"
           "See docs/terminal-capture.md.\n")


def run(d, argv, env=None, timeout=120):
    p = d.start(argv, env=env)
    try:
        out, err = p.communicate(timeout=timeout)
    finally:
        d.stop(p)
    return p.returncode, out, err


def bright_pixels(shot, left, top, width, height):
    """How many pixels of the rectangle are light (console text on its black ground)."""
    return sum(1 for y in range(top, top + height) for x in range(left, left + width)
               if min(shot.pixel(x, y)) > 150)


class TerminalRunningAnAiCli(unittest.TestCase):
    def test_console_with_an_ai_cli_is_watched_while_the_tool_runs(self):
        with tempfile.TemporaryDirectory(prefix="velmir-terminal-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            cli = StandInLog(os.path.join(tmp, "cli.log"), "the stand-in tool")
            state = {}

            def open_console():
                # "start" gives cmd.exe a console window of its own; cmd starts the tool
                # from its current folder.
                state["console"] = d.start(["start", "/wait", "cmd.exe", "/k", "claude.exe",
                                            windows_path(cli.log)], cwd=os.path.dirname(CLI))
                state["tool_pid"] = int(cli.wait_event("READY", timeout=60))
                state["window"] = d.wait_window("^claude$", timeout=30)

            env, agent, out, err = start_signed_in_agent(self, d, ds, tmp, AGENT, before_start=open_console)
            console, tool_pid, window = state["console"], state["tool_pid"], state["window"]
            try:
                # The probe sees the console host's window, the shell as its one session,
                # and the tool under it.
                rc, text, _ = run(d, [AGENT, "--probe-terminals"])
                m = re.fullmatch(r"\nConsole Host  \(hwnd 0x[0-9a-f]+, pid \d+, 1 session\(s\)\)\n"
                                 r"  session (\d+) \(cmd\.exe\): claude\n"
                                 r"  => WATCHED - every session is running claude \(pids \[%d\]\)\n" % tool_pid
                                 + re.escape(CLOSING), text)
                self.assertEqual(rc, 0)
                self.assertTrue(m, repr(text))
                shell_pid = state["shell"] = int(m.group(1))
                # The title reader attaches to the session's console and reads the title the
                # tool set.
                rc, text, _ = run(d, [AGENT, "--console-titles", "%d,%d" % (shell_pid, tool_pid)])
                self.assertEqual((rc, text), (0, "%d\tclaude\n%d\tclaude\n" % (shell_pid, tool_pid)))

                d.activate(window)
                time.sleep(1.0)  # the composer watch publishes the console within a pass

                # A clean line reaches the tool and is reported as submitted.
                d.type("hello there")
                d.key("Return")
                self.assertEqual(cli.wait_event("LINE"), "hello there")
                out.wait_for("SUBMITTED    " + LABEL)

                # A card number: the first Enter is held back with the card over the
                # console, the second sends the line as typed.
                d.xdotool("mousemove", 1100, 700)
                d.type("my card is " + CARD)
                d.key("Return")
                out.wait_for("BLOCKED      " + LABEL + "  [credit_card]")
                _, shot = wait_not_sent_card(self, d, tmp, SHOTS, "terminal-card-not-sent.png")
                wx, wy, ww, wh = window_geometry(d, window)
                self.assertEqual(shot.pixel(wx + 20, wy + wh - 40), (0, 0, 0), "console background")
                self.assertGreater(bright_pixels(shot, wx, wy, 160, 36), 40, "the typed lines on the console")
                self.assertEqual(d.active_window(), window, "the card took the focus")
                time.sleep(1.0)
                self.assertEqual([e for e in cli.new_events() if e[0] == "LINE"], [])
                d.key("Return")
                self.assertEqual(cli.wait_event("LINE"), "my card is " + CARD)
                out.wait_for("SENT ANYWAY  " + LABEL + "  [credit_card]")

                # "Redact" rubs the line out with Backspaces and retypes it redacted; the next
                # Enter sends what is left. Wine's console drops characters injected as
                # Unicode text (Windows' takes them), so there the line arrives empty; either
                # way the number never reaches the tool.
                d.type("pay " + CARD)
                d.key("Return")
                (x, y), _ = wait_not_sent_card(self, d, tmp)
                d.click(x + REDACT_AT[0], y + REDACT_AT[1])
                time.sleep(1.0)
                self.assertEqual([e for e in cli.new_events() if e[0] == "LINE"], [])
                d.key("Return")
                self.assertIn(cli.wait_event("LINE"), ("pay [REDACTED]", ""))
                wait_for(lambda: out.text().count("SUBMITTED    " + LABEL) == 2, what="the redacted send")

                # With the tool gone, the window is a plain shell: not watched, and a line
                # typed there is neither judged nor held back.
                d.type("/exit")
                d.key("Return")
                cli.wait_event("EXIT")
                rc, text, _ = run(d, [AGENT, "--probe-terminals"])
                self.assertIn("  session %d (cmd.exe): ordinary shell  <- blocks the watch\n"
                              "  => not watched - no AI CLI running\n" % shell_pid, text)
                d.activate(window)
                before = out.text()
                d.type("echo my card is " + CARD)
                d.key("Return")
                time.sleep(2.0)
                self.assertEqual(out.text(), before, "a plain shell was judged")

                # "/exit" went to the tool too, so it is a send like any other.
                kinds = wait_for(lambda: (lambda k: k if len(k) >= 8 else None)(ingested(ds)),
                                 timeout=60, what="eight reports at the dev server")
                self.assertEqual(kinds, ["submitted", "composer_settled", "blocked_before_send",
                                         "overridden_by_sender", "composer_settled", "blocked_before_send",
                                         "submitted", "submitted"])
                evaluated = [e["body"] for e in ds.log("/api/evaluate") if "body" in e]
                self.assertEqual({b["ai_destination"] for b in evaluated}, {LABEL})
                self.assertEqual([b["prompt_text"] for b in evaluated if "4111" not in b["prompt_text"]],
                                 ["hello there", "pay [REDACTED]", "/exit"])

                d.type("exit")
                d.key("Return")
                self.assertEqual(console.wait(timeout=30), 0)
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                print("tool:", cli.events(), file=sys.stderr)
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    Screen(d, os.path.join(tmp, "fail.ppm")).save_png(os.path.join(SHOTS, "terminal-failure.png"))
                raise
            finally:
                d.stop(agent)
                if console.poll() is None and "shell" in state:
                    # The shell outlived a failed test: end it and the tool under it.
                    subprocess.run(["wine", "taskkill", "/f", "/t", "/pid", str(state["shell"])],
                                   env=d.env(), capture_output=True, timeout=60)


if __name__ == "__main__":
    unittest.main()
