"""Enter to release of a send held for a reading of the composer, beside the floor of the
same Enter let through at once, under Wine on a private X desktop with the stand-in app.

    python3 bench/release_latency.py build/win64/bin/Velmir.exe build/win64/bin/standin/chatgpt.exe [rounds]

Each round types a clean prompt twice: once plainly (the buffer is the composer, so Enter
passes the hook at once: the floor of X, Wine's input path, the hook and the app), and once
with Home pressed in the middle (the buffer may be out of step, so Enter is held while a
worker reads the edit box through WM_GETTEXT, the send is judged on the reading and the
Enter injected again). The clock starts when the key press has been flushed to the X server
and stops when the app has logged the submitted text. Also counts the sends of plain typing
that asked for a reading (the agent's verbose line), which should be none.
"""

import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, StandInApp, wait_for, windows_path  # noqa: E402
from notice_latency import X  # noqa: E402

HELD_LINE = "send held for a reading"


def enter_to_submit(x, app, expected):
    x.press_return()
    t0 = time.perf_counter()
    while True:
        got = [v for k, v in app.new_events() if k == "SUBMIT"]
        if got:
            if got[0] != expected:
                raise RuntimeError("the app sent %r, not %r" % (got[0], expected))
            return (time.perf_counter() - t0) * 1000.0
        if time.perf_counter() - t0 > 10:
            raise RuntimeError("nothing submitted within 10 s")
        time.sleep(0.001)


def main(agent_exe, standin_exe, rounds):
    with tempfile.TemporaryDirectory(prefix="velmir-release-") as tmp, Desktop() as d:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write('{"api_base": "", "supabase_url": "", "supabase_anon_key": ""}\n')
        env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1", "VELMIR_API_BASE": "",
               "VELMIR_PRESENCE_INDICATOR": "0"}
        app = StandInApp(d, standin_exe, tmp).start()
        agent = d.start([agent_exe, "--verbose"], env=env)
        out, err = [], []
        threading.Thread(target=lambda: [err.append(l) for l in agent.stderr], daemon=True).start()
        threading.Thread(target=lambda: [out.append(l) for l in agent.stdout], daemon=True).start()
        wait_for(lambda: any("hooks in place" in l for l in err), timeout=90, what="the hooks")
        app.focus()
        wait_for(lambda: (d.type("x"), d.key("BackSpace"), any("ChatGPT: x" in l for l in err))[2], timeout=30,
                 interval=0.5, what="the app watched")
        x = X(d.display)

        def settle(count):
            wait_for(lambda: sum("ChatGPT: " in l for l in err) >= count, timeout=10, what="the keys taken")

        floor, held = [], []
        for _ in range(rounds):
            typed = sum("ChatGPT: " in l for l in err)
            d.type("hello there")
            settle(typed + 11)
            floor.append(enter_to_submit(x, app, "hello there"))
            typed = sum("ChatGPT: " in l for l in err)
            d.type("there")
            d.key("Home")
            d.type("hello ")
            settle(typed + 11)  # each character prints the composer once; Home prints nothing
            held.append(enter_to_submit(x, app, "hello there"))
        readings = sum(HELD_LINE in l for l in err)
        d.stop(agent)
        print("Enter to the app's send, %d rounds each (ms):" % rounds)
        print("  plain typing (floor):     " + " ".join("%.1f" % t for t in floor))
        print("  held for a reading:       " + " ".join("%.1f" % t for t in held))
        print("  floor median %.1f, longest %.1f; held median %.1f, longest %.1f; median added %.1f ms"
              % (statistics.median(floor), max(floor), statistics.median(held), max(held),
                 statistics.median(held) - statistics.median(floor)))
        print("  sends that asked for a reading: %d of %d (plain typing: %d)"
              % (readings, 2 * rounds, readings - rounds))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10)
