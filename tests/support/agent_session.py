"""The resident agent on a private desktop, signed in against tools/devserver, with what
the tests read back from it: its output lines as they come, the reports the dev server
received, and its own windows.

    env, agent, out, err = start_signed_in_agent(test, d, ds, tmp, agent_exe)
    out.wait_for("SUBMITTED")
    ingested(ds)        # -> ["submitted", ...]
"""

import os
import subprocess
import sys
import threading

from desktop import Screen, wait_for, window_geometry, windows_path

EMAIL, PASSWORD = "ana@example.test", "correct horse"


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

    def wait_for_count(self, needle, count, timeout=20):
        """Until needle occurs at least count times."""
        return wait_for(lambda: self.text().count(needle) >= count, timeout=timeout,
                        what="%r %d times" % (needle, count))


def ingested(ds):
    """The capture kinds of the events the dev server took in, in order."""
    return [e["body"]["prompt_structure"]["agent_capture"]
            for e in ds.log("/api/events/ingest") if e.get("status") == 200 or "body" in e]


def velmir_windows(d):
    """The agent's visible windows (notice card and badges are all titled "Velmir"), with
    their geometry."""
    found = []
    for w in d.find_windows("^Velmir$"):
        try:
            found.append((w,) + window_geometry(d, w))
        except Exception:
            pass  # gone meanwhile
    return found


def start_signed_in_agent(test, d, ds, tmp, agent_exe, extra_env=None, before_start=None):
    """Signs in, runs before_start() (to open what the agent should find), starts the agent
    with --verbose and waits until its hooks are in. Returns (env, process, stdout, stderr)."""
    env = dict(ds.env(), VELMIR_DATA_DIR=windows_path(os.path.join(tmp, "data")),
               VELMIR_NO_INSTALL="1", **(extra_env or {}))
    signin = subprocess.run(["wine", agent_exe, "--sign-in", "--email", EMAIL, "--password", PASSWORD],
                            env=d.env(env), capture_output=True, text=True, timeout=180)
    test.assertEqual(signin.returncode, 0, signin.stderr)
    if before_start is not None:
        before_start()
    agent = d.start([agent_exe, "--verbose"], env=env)
    out, err = Output(agent.stdout), Output(agent.stderr)
    out.wait_for("on a block, the notice offers:", timeout=60)
    err.wait_for("hooks in place", timeout=60)  # said with --verbose once both hooks are in
    return env, agent, out, err


# The card as it is drawn at 96 DPI: its size, the "Not sent" accent filling the first
# (primary) button, the white background, and the centres of the two buttons that the
# block action "Both" lays out.
CARD_SIZE = (430, 214)
NOT_SENT_ACCENT = (0x8F, 0x1F, 0x35)
WHITE = (0xFF, 0xFF, 0xFF)
REDACT_AT = (117, 172)
SEND_ANYWAY_AT = (313, 172)


def wait_not_sent_card(test, d, scratch, shots=None, shot_name=None, timeout=15):
    """The "Not sent" card once it is painted: its screen origin and the screenshot, after
    checking its size, accent and background (the picture is kept as shot_name under shots
    when both are given)."""
    path = os.path.join(scratch, "screen.ppm")
    state = {}

    def painted():
        cards = [g for g in velmir_windows(d) if g[3:] == CARD_SIZE]
        if not cards:
            return None
        _, x, y, w, h = cards[0]
        shot = Screen(d, path)
        state.update(rect=(x, y, w, h), shot=shot)
        return shot.pixel(x + 40, y + 172) == NOT_SENT_ACCENT

    try:
        wait_for(painted, timeout=timeout, interval=0.05, what="the Not sent card")
    except Exception:
        print("agent windows:", velmir_windows(d), file=sys.stderr)
        raise
    x, y, w, h = state["rect"]
    shot = state["shot"]
    test.assertEqual(shot.pixel(x + 380, y + 12), WHITE, "card background")
    test.assertEqual(shot.pixel(x + 215, y + 140), WHITE, "card background under the text")
    if shots and shot_name:
        os.makedirs(shots, exist_ok=True)
        shot.save_png(os.path.join(shots, shot_name))
    return (x, y), shot
