"""The demo's desktop part: the resident agent watching the stand-in AI app on a private X
desktop. xdotool types a clean prompt and then one holding a card number; the agent holds
the second back and shows its "Not sent" card over the app; xdotool clicks "Send anyway"
on the card and the prompt goes. Then a prompt naming a project code name that the dev
server's tenant policy lists is held back too, and "Redact" replaces the name. Prints what the agent printed, what reached the app and
the agent's --status, and saves screenshots of the running card.

    demo_agent.py <Velmir.exe> <chatgpt.exe (stand-in)> <screenshot folder>
The dev server and the data directory come from the environment (scripts/demo sets them).
"""

import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp, wait_for, window_geometry  # noqa: E402

CLEAN = "what is a good name for a cat"
WITH_CARD = "please check my card 4111 1111 1111 1111"
WITH_CODE_NAME = "draft the Nightjar launch plan"  # the demo's tenant policy holds the code name back
CARD_SIZE = (430, 214)
SEND_ANYWAY_AT = (313, 172)  # the card's second button under the block action "Both"
REDACT_AT = (117, 172)  # and its first


def collect(stream, lines):
    for line in stream:
        lines.append(line.rstrip("\n"))


def notice_card(d):
    for w in d.find_windows("^Velmir$"):
        try:
            g = window_geometry(d, w)
        except Exception:
            continue
        if g[2:] == CARD_SIZE:
            return g
    return None


def main(agent_exe, standin_exe, shots):
    os.makedirs(shots, exist_ok=True)
    saved = []

    def screenshot(d, name, what):
        path = d.screenshot(os.path.join(shots, name))
        saved.append((path, what))

    with tempfile.TemporaryDirectory(prefix="velmir-demo-") as tmp, Desktop() as d:
        app = StandInApp(d, standin_exe, tmp).start()
        agent = d.start([agent_exe, "--verbose"], env={"VELMIR_NO_INSTALL": "1"})
        out, err = [], []
        for stream, lines in ((agent.stdout, out), (agent.stderr, err)):
            threading.Thread(target=collect, args=(stream, lines), daemon=True).start()
        wait_for(lambda: any("on a block" in l for l in out), timeout=90,
                 what="the agent to start")
        time.sleep(1.5)
        app.focus()
        time.sleep(1.5)
        screenshot(d, "agent-1-watching.png", "the app with the agent's badge and its first-use note")

        print("typing %r and pressing Enter" % CLEAN, flush=True)
        d.type(CLEAN)
        d.key("Return")
        app.wait_event("SUBMIT")

        print("typing %r and pressing Enter" % WITH_CARD, flush=True)
        d.type(WITH_CARD)
        time.sleep(0.5)
        d.key("Return")
        x, y, _, _ = wait_for(lambda: notice_card(d), timeout=20, what="the notice card")
        time.sleep(0.5)  # painted
        held = not any(k == "SUBMIT" for k, _ in app.new_events())
        print("the notice card is up; the prompt %s" % ("was held back" if held else "went through (!)"),
              flush=True)
        screenshot(d, "agent-2-not-sent.png", "the \"Not sent\" card holding the card number back")

        print("clicking \"Send anyway\" on the card", flush=True)
        d.click(x + SEND_ANYWAY_AT[0], y + SEND_ANYWAY_AT[1])
        app.wait_event("SUBMIT")
        time.sleep(0.8)
        screenshot(d, "agent-3-sent-anyway.png", "after \"Send anyway\": the prompt went, recorded as an override")

        print("typing %r and pressing Enter" % WITH_CODE_NAME, flush=True)
        time.sleep(1.5)  # the previous card has gone
        d.type(WITH_CODE_NAME)
        time.sleep(0.5)
        d.key("Return")
        x, y, _, _ = wait_for(lambda: notice_card(d), timeout=20, what="the notice card for the code name")
        time.sleep(0.5)  # painted
        screenshot(d, "agent-4-code-name.png", "the organisation's code name held back (project codename)")
        print("clicking \"Redact\" on the card, then Enter", flush=True)
        d.click(x + REDACT_AT[0], y + REDACT_AT[1])
        time.sleep(1.0)
        d.key("Return")
        app.wait_event("SUBMIT")
        time.sleep(2.0)  # the reporter delivers
        # Asked while the agent runs: its history and its coverage file speak for a running agent.
        status = d.start([agent_exe, "--status"])
        status_out, status_err = status.communicate(timeout=120)
        d.stop(agent)

        print("\n-- the agent printed")
        for line in out:
            print("   " + line)
        warnings = [l for l in err if not l.startswith("   \u00b7")]
        if warnings:
            print("-- warnings")
            for line in warnings:
                print("   " + line)
        print("-- what reached the app")
        for kind, detail in app.events():
            if kind == "SUBMIT":
                print("   " + detail)

        print("-- Velmir.exe --status (while the agent ran)")
        for line in (status_out + status_err).splitlines():
            print("   " + line)

    print("-- screenshots of the running agent")
    for path, what in saved:
        print("   %s  %s" % (os.path.relpath(path), what))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
