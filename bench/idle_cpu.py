"""The resident agent's CPU while idle, under Wine on a private X desktop: 60 s with the
stand-in AI app in front (watched: the composer watch publishes it every pass) and 60 s
with Wine's notepad in front (nothing watched). Prints the share of one core for each.

    python3 bench/idle_cpu.py build/win64/bin/Velmir.exe build/win64/bin/standin/chatgpt.exe [seconds]
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop, StandInApp, wait_for, windows_path  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of the process and its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0) * 100.0


def main(agent_exe, standin_exe, seconds):
    with tempfile.TemporaryDirectory(prefix="velmir-idle-") as tmp, Desktop() as d:
        env = {"VELMIR_DATA_DIR": windows_path(os.path.join(tmp, "data")), "VELMIR_NO_INSTALL": "1",
               "VELMIR_API_BASE": "", "VELMIR_PRESENCE_INDICATOR": "0"}
        app = StandInApp(d, standin_exe, tmp).start()
        notepad = d.start(["notepad"])
        note_window = d.wait_window("Notepad", timeout=60)
        agent = d.start([agent_exe, "--verbose"], env=env)
        out = []
        import threading
        threading.Thread(target=lambda: [None for _ in agent.stderr], daemon=True).start()
        threading.Thread(target=lambda: [out.append(l) for l in agent.stdout], daemon=True).start()
        wait_for(lambda: any("on a block" in l for l in out), timeout=90, what="the agent to start")
        time.sleep(3)
        app.focus()
        time.sleep(2)
        watched = measure(agent.pid, seconds)
        d.activate(note_window)
        time.sleep(2)
        unwatched = measure(agent.pid, seconds)
        print("agent CPU while idle, %d s each, share of one core:" % seconds)
        print("  watched app in front   %.3f %%" % watched)
        print("  nothing watched        %.3f %%" % unwatched)
        print("  (target under 0.5 %)")
        d.stop(agent)
        d.stop(notepad)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 60)
