"""Start-up of the resident agent under Wine on a private X desktop: how long after the
system created its process the agent had both hooks in place (the agent says so itself
with --verbose), and the wall time from launching `wine Velmir.exe` to that line, which
adds Wine's own launch. Several starts; the first (cold Wine server caches) is shown apart.

    python3 bench/startup_time.py build/win64/bin/Velmir.exe [starts, default 5]
"""

import os
import re
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, wait_for, windows_path  # noqa: E402


def main(agent_exe, starts):
    inside, wall = [], []
    with tempfile.TemporaryDirectory(prefix="velmir-startup-") as tmp, Desktop() as d:
        data = os.path.join(tmp, "data")
        # A start like every logon's, not the first one: on a first start the tray opens the
        # browser for sign-in, and the browser keeps the agent's output pipes open.
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write("{}\n")
        env = {"VELMIR_DATA_DIR": windows_path(data), "VELMIR_NO_INSTALL": "1", "VELMIR_API_BASE": ""}
        for _ in range(starts):
            t0 = time.monotonic()
            agent = d.start([agent_exe, "--verbose"], env=env)
            lines = []
            seen = {}

            def read(stream):
                for line in stream:
                    if "hooks in place" in line and "t" not in seen:
                        seen["t"] = time.monotonic()
                    lines.append(line)

            threading.Thread(target=read, args=(agent.stderr,), daemon=True).start()
            threading.Thread(target=lambda: [None for _ in agent.stdout], daemon=True).start()
            wait_for(lambda: "t" in seen, timeout=120, what="the hooks line")
            m = re.search(r"hooks in place (-?\d+) ms after start", "".join(lines))
            inside.append(int(m.group(1)))
            wall.append((seen["t"] - t0) * 1000.0)
            d.stop(agent)
            time.sleep(1)
    print("agent start-up to both hooks in place, under Wine, %d starts" % starts)
    print("  first start            %6d ms after process creation   %6.0f ms wall from `wine Velmir.exe`" %
          (inside[0], wall[0]))
    if starts > 1:
        print("  later starts, median   %6d ms after process creation   %6.0f ms wall from `wine Velmir.exe`" %
              (statistics.median(inside[1:]), statistics.median(wall[1:])))
    print("  (target under 300 ms)")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
