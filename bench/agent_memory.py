"""The resident agent's memory under Wine on a private X desktop: after start, and after
10,000 keystrokes spread over 20 composers (the stand-in AI app with 20 windows, 500 keys
typed into each, Enter after every 100 so that sends are judged and reported to
tools/devserver). Beside it, the same figures for the stand-in app itself: a minimal Win32
program, i.e. what any program costs under Wine.

Private memory is the process's resident pages that no other process shares (Private_Clean
+ Private_Dirty of /proc/PID/smaps_rollup), the Linux side of a private working set.

    python3 bench/agent_memory.py build/win64/bin/Velmir.exe build/win64/bin/standin/chatgpt.exe
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp, wait_for, windows_path  # noqa: E402
from devserver import DevServer  # noqa: E402

EMAIL, PASSWORD = "bench@example.test", "bench password"
COMPOSERS, KEYS_EACH, SEND_EVERY = 20, 500, 100


def private_mb(pid):
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1])
    return (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024.0, fields.get("Rss", 0) / 1024.0


def collect(stream, lines):
    for line in stream:
        lines.append(line)


def main(agent_exe, standin_exe):
    with tempfile.TemporaryDirectory(prefix="velmir-memory-") as tmp, \
            DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
        env = dict(ds.env(), VELMIR_DATA_DIR=windows_path(os.path.join(tmp, "data")), VELMIR_NO_INSTALL="1")
        signin = subprocess.run(["wine", agent_exe, "--sign-in", "--email", EMAIL, "--password", PASSWORD],
                                env=d.env(env), capture_output=True, text=True, timeout=180)
        if signin.returncode != 0:
            raise SystemExit("sign-in failed: " + signin.stderr)
        app = StandInApp(d, standin_exe, tmp)
        app.proc = d.start([standin_exe, windows_path(app.log), "--title", app.title, "--windows", str(COMPOSERS)])
        wait_for(lambda: any(e[0] == "WINDOWS" for e in app.events()), timeout=60, what="the stand-in windows")
        windows = [d.wait_window("^Stand-in assistant$")]
        windows += [d.wait_window("^Stand-in assistant %d$" % k) for k in range(2, COMPOSERS + 1)]

        agent = d.start([agent_exe], env=env)
        out, err = [], []
        threading.Thread(target=collect, args=(agent.stdout, out), daemon=True).start()
        threading.Thread(target=collect, args=(agent.stderr, err), daemon=True).start()
        wait_for(lambda: any("on a block" in l for l in out), timeout=90, what="the agent to start")
        time.sleep(3)
        start_agent, start_rss = private_mb(agent.pid)
        start_app, _ = private_mb(app.proc.pid)

        t0 = time.monotonic()
        for w in windows:
            d.activate(w)
            time.sleep(0.8)  # the composer watch publishes the window within a pass
            for _ in range(KEYS_EACH // SEND_EVERY):
                d.xdotool("type", "--delay", "2", "--", "m" * (SEND_EVERY - 1))
                d.key("Return", delay_ms=2)
        typing = time.monotonic() - t0
        time.sleep(2)
        sends = sum(1 for l in out if "SUBMITTED" in l)
        end_agent, end_rss = private_mb(agent.pid)
        end_app, _ = private_mb(app.proc.pid)
        print("agent memory under Wine (private resident MB; whole resident MB in brackets)")
        print("  after start                          agent %6.1f  (%6.1f)   stand-in app %6.1f" %
              (start_agent, start_rss, start_app))
        print("  after %d keys over %d composers   agent %6.1f  (%6.1f)   stand-in app %6.1f" %
              (COMPOSERS * KEYS_EACH, COMPOSERS, end_agent, end_rss, end_app))
        print("  growth                               agent %+6.1f" % (end_agent - start_agent))
        print("  typing took %.0f s; sends the agent judged: %d of %d" %
              (typing, sends, COMPOSERS * KEYS_EACH // SEND_EVERY))
        print("  (target under 20 MB)")
        d.stop(agent)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
