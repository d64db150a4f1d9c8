"""The demo's desktop part: the resident agent watching the stand-in AI app on a private X
desktop, with xdotool typing a clean prompt and one holding a social security number.
Prints what the agent printed and what reached the app.

    demo_agent.py <Velmir.exe> <chatgpt.exe (stand-in)>
The dev server and the data directory come from the environment (scripts/demo sets them).
"""

import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp, wait_for  # noqa: E402


def collect(stream, lines):
    for line in stream:
        lines.append(line.rstrip("\n"))


def main(agent_exe, standin_exe):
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
        time.sleep(1.0)
        for prompt, presses in (("what is a good name for a cat", 1), ("my ssn is 123-45-6789", 2)):
            print("typing %r and pressing Enter %d time(s)" % (prompt, presses), flush=True)
            d.type(prompt)
            for _ in range(presses):
                time.sleep(1.0)
                d.key("Return")
            time.sleep(2.0)
        time.sleep(3.0)  # the reporter delivers
        d.stop(agent)
        print("\n-- the agent printed")
        for line in out:
            print("   " + line)
        print("-- warnings")
        for line in err:
            if not line.startswith("   \u00b7"):
                print("   " + line)
        print("-- what reached the app")
        for kind, detail in app.events():
            if kind == "SUBMIT":
                print("   " + detail)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
