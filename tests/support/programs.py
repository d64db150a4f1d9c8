"""Runs the built programs from Python tests, natively or under Wine."""

import os
import subprocess
import tempfile


class Programs:
    def __init__(self, wine=False):
        self.wine = wine
        self.dir = tempfile.TemporaryDirectory(prefix="velmir-programs-")

    def path_for_program(self, path):
        """A host path as the program sees it (Wine maps the Linux tree to drive Z:)."""
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def env(self, extra=None, data_dir=None):
        env = dict(os.environ)
        env.pop("VELMIR_DATA_DIR", None)
        if not self.wine:
            # The POSIX data key lives under XDG_CONFIG_HOME: keep it out of the real home.
            env["XDG_CONFIG_HOME"] = os.path.join(self.dir.name, "xdg")
            env.setdefault("USERNAME", "tester")
        if data_dir is not None:
            env["VELMIR_DATA_DIR"] = self.path_for_program(data_dir)
        env.update(extra or {})
        return env

    def command(self, exe, args):
        return (["wine", exe] if self.wine else [exe]) + list(args)

    def start(self, exe, args, env):
        return subprocess.Popen(self.command(exe, args), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8")

    def run(self, exe, args, env, timeout=120):
        p = self.start(exe, args, env)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            raise
        return p.returncode, out, err

    def close(self):
        self.dir.cleanup()
