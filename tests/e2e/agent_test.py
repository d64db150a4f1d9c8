"""The resident agent with the stand-in AI desktop app, under Wine on a private X desktop:
keys typed with xdotool pass through the agent's low-level hooks into the app, and what the
agent holds back never reaches it; the notice card's buttons, clicked with xdotool, act on
the app's composer. Reports go to tools/devserver.

    VELMIR_AGENT     Velmir.exe
    VELMIR_STANDIN   chatgpt.exe (the stand-in app)
    VELMIR_SHOTS     folder for the screenshots of the running card (optional)
"""

import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (Desktop, Screen, StandInApp, post_to_class, set_clipboard, wait_for,  # noqa: E402
                     window_geometry, windows_path)
from window_protocol import PROTOCOL  # noqa: E402
from devserver import DevServer  # noqa: E402
from agent_session import (EMAIL, NOT_SENT_ACCENT, PASSWORD, REDACT_AT, SEND_ANYWAY_AT,  # noqa: E402
                           Output, ingested, start_signed_in_agent, velmir_windows, wait_not_sent_card)

AGENT = os.environ["VELMIR_AGENT"]
STANDIN = os.environ["VELMIR_STANDIN"]
SSN = "123-45-6789"
CARD = "4111 1111 1111 1111"
SHOTS = os.environ.get("VELMIR_SHOTS")


def start_agent_with_app(test, d, ds, tmp, extra_env=None):
    app = []
    env, agent, out, err = start_signed_in_agent(
        test, d, ds, tmp, AGENT, extra_env, before_start=lambda: app.append(StandInApp(d, STANDIN, tmp).start()))
    return env, app[0], agent, out, err


class AgentWithStandInApp(unittest.TestCase):
    def test_typed_sends_pastes_reports_and_a_second_start(self):
        with tempfile.TemporaryDirectory(prefix="velmir-agent-e2e-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            env, app, agent, out, err = start_agent_with_app(self, d, ds, tmp)
            text = out.text()
            self.assertIn("velmir-agent \u00b7 Windows\nreporting: enabled\nwatching. ctrl-c to stop.\n", text)
            self.assertIn("on a block, the notice offers: Both", text)
            self.assertIn("signed in as " + EMAIL, text)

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
                time.sleep(3.0)  # the composer watch reads the dialog's file-name box each pass
                d.key(confirm)
                self.assertEqual(app.wait_event("PICKED", timeout=30), windows_path(doc) if confirm == "Return" else "")
                app.focus()
                time.sleep(1.5)  # the dialog's going is noticed, and the app published again
                d.type(prompt)
                d.key("Return")
                self.assertEqual(app.wait_event("SUBMIT"), prompt)
            try:
                out.wait_for("ATTACHED     ChatGPT  [q3 report.pdf]")
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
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

            # The employee's own history: each judged send in --status, without its text or
            # the file's name.
            status = d.start([AGENT, "--status"], env=env)
            status.wait(timeout=180)
            status_out, status_err = status.communicate()
            self.assertEqual(status.returncode, 0, status_err)
            section = status_out.split("  recent sends (kept on this computer only, never their text)\n")[1]
            rows = [line.strip().split("  ") for line in section.split("\n\n")[0].splitlines()]
            self.assertEqual([(r[2], r[3], r[4]) for r in rows],
                             [("sent", "-", "delivered"), ("typed", "ssn", "delivered"),
                              ("blocked", "ssn", "delivered"), ("sent anyway", "ssn", "delivered"),
                              ("sent", "-", "delivered"), ("sent", "-", "delivered"),
                              ("blocked", "credit_card", "delivered"), ("sent anyway", "credit_card", "delivered")],
                             status_out)
            self.assertTrue(all(r[1] == "ChatGPT" for r in rows), status_out)
            for secret in (SSN, CARD, "4111", "hello there", "my ssn", "q3 report", "see the report"):
                self.assertNotIn(secret, status_out)
            with open(os.path.join(tmp, "data", "history.txt"), encoding="utf-8") as f:
                history = f.read()
            for secret in (SSN, "4111", "hello there", "q3 report"):
                self.assertNotIn(secret, history)

            # The coverage section: the running agent's figures, as its status file holds them.
            with open(os.path.join(tmp, "data", "coverage.json"), encoding="utf-8") as f:
                written = json.load(f)
            coverage = status_out.split("  coverage (counts only, as the agent last wrote them)\n")[1].split("\n\n")[0]
            self.assertRegex(coverage, r"^    agent:           running \(figures written \d+ s ago\)\n", status_out)
            n = written["hooks_reinstalled"]
            self.assertIn("    hooks:           re-installed %d time%s, %d s unwatched since start\n"
                          % (n, "" if n == 1 else "s", written["seconds_unwatched"]), coverage)
            self.assertIn("    UI Automation:   %s\n" % ("available" if written["ui_automation"] else "not available"),
                          coverage)
            # The stand-in runs at the agent's own level: nothing counts as elevated.
            self.assertEqual(written["unwatched_surface_seconds"]["elevated"], 0, written)
            self.assertIn("    not watched:     none in front since start", coverage)

            # The heartbeat at start carried the coverage, hook figures included.
            _, answer = ds.call("GET", "/_admin/coverage")
            (beat,) = answer["installations"].values()
            since_start = beat["coverage"]["since_start"]
            self.assertLessEqual(since_start["hooks_reinstalled"], written["hooks_reinstalled"], beat)
            self.assertLessEqual(since_start["seconds_unwatched"], written["seconds_unwatched"], beat)
            self.assertIn("seconds_unwatched", beat["coverage"]["last_period"])
            self.assertEqual(beat["coverage"]["ui_automation"], written["ui_automation"], beat)
            self.assertEqual(set(since_start["unwatched_surface_seconds"]),
                             {"browser_tab", "editor_chat", "elevated", "mixed_terminal"}, beat)
            self.assertIsInstance(since_start["providers_hung"], int)
            d.stop(agent)


    def wait_card(self, d, shot_name):
        """The origin of the "Not sent" card once it is painted (see wait_not_sent_card)."""
        return wait_not_sent_card(self, d, self.tmp, SHOTS, shot_name)[0]

    def test_notice_card_buttons_badge_and_tray(self):
        with tempfile.TemporaryDirectory(prefix="velmir-agent-card-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            self.tmp = tmp
            env, app, agent, out, err = start_agent_with_app(self, d, ds, tmp)
            self.assertNotIn("could not create", err.text())

            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass

            # The badge: a tab on the right edge of the watched app, beside it. (X gives the
            # app's client area; the window manager's frame lies around it.)
            ax, ay, aw, ah = window_geometry(d, app.window)
            tabs = wait_for(lambda: [g for g in velmir_windows(d) if g[3:] == (38, 206)],
                            timeout=10, what="the presence badge")
            _, bx, by, _, _ = tabs[0]
            self.assertLess(abs((bx + 44) - (ax + aw)), 12, (tabs, (ax, ay, aw, ah)))
            self.assertTrue(ay - 60 < by + 103 < ay + ah, (tabs, (ax, ay, aw, ah)))

            # A card number held back: the card shows over the app and keeps it in front;
            # "Send anyway" sends the original text.
            d.type("my card is " + CARD)
            d.key("Return")
            x, y = self.wait_card(d, "agent-card-not-sent.png")
            self.assertEqual(d.active_window(), app.window, "the card took the focus")
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
            d.click(x + SEND_ANYWAY_AT[0], y + SEND_ANYWAY_AT[1])
            self.assertEqual(app.wait_event("SUBMIT"), "my card is " + CARD)
            out.wait_for("SENT ANYWAY")

            # A social security number held back: "Redact" rewrites the composer, and the
            # next Enter sends the redacted text.
            d.xdotool("mousemove", 1100, 700)
            time.sleep(0.5)
            d.type("my ssn is " + SSN)
            d.key("Return")
            x, y = self.wait_card(d, "agent-card-before-redact.png")
            d.click(x + REDACT_AT[0], y + REDACT_AT[1])
            time.sleep(1.0)
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "my ssn is [REDACTED]")

            try:
                kinds = wait_for(lambda: (lambda k: k if len(k) >= 6 else None)(ingested(ds)),
                                 timeout=60, what="six reports at the dev server")
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
            self.assertEqual(kinds, ["composer_settled", "blocked_before_send", "overridden_by_sender",
                                     "composer_settled", "blocked_before_send", "submitted"])
            # The agent's own keys for the rewrite are not taken for typing: what it reports
            # is what the app was sent.
            self.assertEqual([e["body"]["prompt_text"] for e in ds.log("/api/evaluate") if "body" in e][-1],
                             "my ssn is [REDACTED]")
            self.assertNotIn("redaction did not take", err.text())

            # The redacted send ended the held-back one: the same number typed again is held
            # back again, not taken for its second press.
            d.xdotool("mousemove", 1100, 700)
            d.type("my ssn is " + SSN)
            d.key("Return")
            self.wait_card(d, "agent-card-after-redact.png")
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
            self.assertEqual(out.text().count("SENT ANYWAY"), 1)  # the card's, before
            wait_for(lambda: ingested(ds)[6:] == ["composer_settled", "blocked_before_send"] or None,
                     timeout=60, what="the second hold-back reported")
            d.key("Escape")  # empties the composer for the agent and hides the card

            # A second start pokes the tray (WM_APP + 2): signed in, it opens the tray menu,
            # and Wine's tray draws the "Velmir is running" balloon under its icon about two
            # seconds later (the balloon's texts are checked by the host tests of the tray).
            before = set(d.find_windows(""))
            second = d.start([AGENT], env=env)
            self.assertEqual(second.wait(timeout=120), 0)
            menus = wait_for(lambda: [w for w in set(d.find_windows("")) - before
                                      if window_geometry(d, w)[2] > 100],
                             timeout=10, what="the tray menu")
            if SHOTS:
                d.screenshot(os.path.join(SHOTS, "agent-tray-menu.png"))

            def balloon():
                for w in set(d.find_windows("")) - before - set(menus):
                    try:
                        x, y, width, height = window_geometry(d, w)
                    except Exception:  # gone meanwhile
                        continue
                    if width > 100 and 30 < height < 200:
                        return x, y, width, height
                return None
            bx, by, bw, bh = wait_for(balloon, timeout=20, what="the running balloon")
            screen = Screen(d, os.path.join(tmp, "balloon.ppm"))
            if SHOTS:
                screen.save_png(os.path.join(SHOTS, "agent-running-balloon.png"))
            inside = [screen.pixel(x, y) for x in range(bx + 30, bx + bw - 10) for y in range(by + 10, by + bh - 10)]
            light = sum(1 for p in inside if min(p) > 200)
            dark = sum(1 for p in inside if max(p) < 100)
            self.assertGreater(light, len(inside) // 2, "the balloon is not drawn light")
            self.assertGreater(dark, 50, "no text in the balloon")
            d.click(1100, 700)  # outside the menu, which closes it
            wait_for(lambda: not set(menus) & set(d.find_windows("")), timeout=10, what="the menu to close")

            # The badge leaves an app narrower than 240 pixels and comes back when it is wide
            # again; it leaves when a program that is no assistant takes the foreground.
            def badge():
                return [g for g in velmir_windows(d) if g[3:] == (38, 206)]
            app.focus()
            wait_for(badge, timeout=10, what="the badge on the app")
            d.xdotool("windowsize", app.window, 180, ah)
            wait_for(lambda: not badge(), timeout=10, what="the badge to leave the narrow app")
            d.xdotool("windowsize", app.window, aw, ah)
            wait_for(badge, timeout=10, what="the badge back on the widened app")
            notepad = d.start(["notepad"], env=env)
            try:
                d.activate(d.wait_window("Notepad", timeout=60))
                wait_for(lambda: not badge(), timeout=10, what="the badge to leave with the foreground")
            finally:
                d.stop(notepad)

            # WM_APP + 4 to the tray window ends the agent cleanly.
            self.assertTrue(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit),
                            "no VelmirAgentTray window")
            self.assertEqual(agent.wait(timeout=30), 0)
            self.assertFalse(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, 0), "the tray window outlived the agent")


    def test_auto_redact_rewrites_the_composer_before_any_send(self):
        """VELMIR_AUTO_REDACT: a number typed, or pasted, is rewritten in the app's composer
        (through UI Automation's value pattern where the app's box offers it, by keys
        otherwise, as under Wine 8); the app never receives the digits, and the report
        carries what the app was sent."""
        with tempfile.TemporaryDirectory(prefix="velmir-agent-auto-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            env, app, agent, out, err = start_agent_with_app(self, d, ds, tmp, {"VELMIR_AUTO_REDACT": "1"})
            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass

            # Enter straight after the number: held back until the rewrite is seen to take,
            # or sent already rewritten.
            d.type("my ssn is " + SSN)
            d.key("Return")
            try:
                wait_for(lambda: "BLOCKED" in out.text() or "SUBMITTED" in out.text(), what="the send judged")
                if "SUBMITTED" not in out.text():
                    wait_for(lambda: "rewritten" in err.text(), what="the composer rewritten")
                    self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
                    d.key("Return")
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
            self.assertEqual(app.wait_event("SUBMIT"), "my ssn is [REDACTED]")

            # A pasted card number: swallowed, and its redacted form typed in its place.
            set_clipboard(d, STANDIN, CARD)
            app.focus()
            time.sleep(1.0)
            d.key("ctrl+v")
            wait_for(lambda: "typed in: [REDACTED]" in err.text(), what="the paste typed in redacted")
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "[REDACTED]")

            digits = [(k, v) for k, v in app.events() if SSN in v or "1111" in v]
            self.assertEqual(digits, [], "the app received the digits")
            try:
                sent = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
                    [e["body"]["prompt_text"] for e in ds.log("/api/events/ingest")
                     if "body" in e and e["body"]["prompt_structure"]["agent_capture"] == "submitted"]),
                    timeout=60, what="two submitted reports")
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
            self.assertEqual(sent, ["my ssn is [REDACTED]", "[REDACTED]"])
            d.stop(agent)

    def test_block_action_leaves_one_button(self):
        """VELMIR_BLOCK_ACTION "override" or "redact": the card offers that one button,
        spanning the card, and a click on it does what it says."""
        with tempfile.TemporaryDirectory(prefix="velmir-agent-action-") as tmp, Desktop() as d:
            self.tmp = tmp
            data = os.path.join(tmp, "data")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                f.write('{"api_base": "", "supabase_url": "", "supabase_anon_key": ""}\n')  # not a first start: no browser sign-in
            app = StandInApp(d, STANDIN, tmp).start()
            for action, sent in (("override", "my ssn is " + SSN), ("redact", "my ssn is [REDACTED]")):
                env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1",
                       "VELMIR_API_BASE": "", "VELMIR_BLOCK_ACTION": action}
                agent = d.start([AGENT, "--verbose"], env=env)
                out, err = Output(agent.stdout), Output(agent.stderr)
                name = "OverrideOnly" if action == "override" else "RedactOnly"
                out.wait_for("on a block, the notice offers: " + name, timeout=60)
                time.sleep(2.0)
                d.xdotool("mousemove", 1100, 700)  # no button of the coming card is hovered
                app.focus()
                time.sleep(1.0)
                d.type("my ssn is " + SSN)
                d.key("Return")
                try:
                    x, y = self.wait_card(d, "agent-card-%s-only.png" % action)
                except Exception:
                    print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                    print("app:", app.events(), "active:", d.active_window(), "app window:", app.window,
                          file=sys.stderr)
                    raise
                shot = Screen(d, os.path.join(tmp, "screen.ppm"))
                # One primary button from the left text edge to the right one.
                for dx in (REDACT_AT[0], SEND_ANYWAY_AT[0], 400):
                    self.assertEqual(shot.pixel(x + dx, y + 172), NOT_SENT_ACCENT, (action, dx))
                d.click(x + SEND_ANYWAY_AT[0], y + SEND_ANYWAY_AT[1])
                if action == "redact":
                    time.sleep(1.0)
                    self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
                    d.key("Return")
                self.assertEqual(app.wait_event("SUBMIT"), sent, action)
                self.assertTrue(post_to_class(d, STANDIN, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit))
                self.assertEqual(agent.wait(timeout=30), 0)

    def test_tenant_keyword_held_back_with_its_category_and_redacted(self):
        """The dev server hands the agent a policy with a keyword detector: the code name
        typed into the app is held back on Enter with its category, the "Not sent" card is
        painted, and Redact replaces the name in the app's composer."""
        with tempfile.TemporaryDirectory(prefix="velmir-agent-tenant-") as tmp, \
                DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
            self.tmp = tmp
            ds.admin("detectors", {"detectors": [
                {"category": "project_codename", "action": "block", "keywords": ["Nightjar"]}]})
            env, app, agent, out, err = start_agent_with_app(self, d, ds, tmp)

            # The reporter fetches the policy, compiles its detectors, then sends the first
            # heartbeat, whose coverage names what it installed.
            def installed():
                for inst in ds.call("GET", "/_admin/coverage")[1]["installations"].values():
                    det = (inst.get("coverage") or {}).get("detectors") or {}
                    if any(x["category"] == "project_codename" for x in det.get("installed", [])):
                        return True
                return None
            wait_for(installed, timeout=60, what="the detectors installed")

            d.xdotool("mousemove", 1100, 700)  # no button of the coming card is hovered
            app.focus()
            time.sleep(1.0)  # the composer watch publishes the app within a pass
            d.type("ship NIGHTJAR today")
            d.key("Return")
            try:
                out.wait_for("BLOCKED", timeout=30)
                x, y = self.wait_card(d, "agent-tenant-keyword.png")
            except Exception:
                print("agent stdout:\n" + out.text() + "\nagent stderr:\n" + err.text(), file=sys.stderr)
                raise
            self.assertIn("[project_codename]", out.text())
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])

            d.click(x + REDACT_AT[0], y + REDACT_AT[1])
            # Until the rewrite is seen to take, a send stays held back (with --verbose the
            # agent says when it has).
            err.wait_for("rewritten", timeout=30)
            self.assertNotIn("SUBMIT", [k for k, _ in app.new_events()])
            d.key("Return")
            self.assertEqual(app.wait_event("SUBMIT"), "ship [REDACTED] today")
            self.assertEqual([v for _, v in app.events() if "NIGHTJAR" in v.upper()], [], "the app received the name")
            reported = wait_for(lambda: [c["type"] for e in ds.log("/api/events/ingest") if "body" in e
                                         and e["body"]["prompt_structure"]["agent_capture"] == "blocked_before_send"
                                         for c in e["body"]["detected_categories"]] or None,
                                timeout=60, what="the held-back send reported")
            self.assertIn("project_codename", reported)
            d.stop(agent)


if __name__ == "__main__":
    unittest.main()
