"""Starts tools/devserver for a test and talks to its admin interface.

    with DevServer(users={"a@example.test": "pw"}) as ds:
        ds.base            # http://127.0.0.1:PORT
        ds.env()           # the VELMIR_* variables that point the agent at it
        ds.mode("/api/evaluate", "status", status=503)
        ds.log()           # the request log entries
The server process is stopped, and its log file removed, when the block ends.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEVSERVER = os.path.join(ROOT, "tools", "devserver", "devserver.py")
ANON_KEY = "test-anon-key"


class DevServer:
    def __init__(self, users=None, access_ttl=3600, extra_args=()):
        self.users = users or {}
        self.access_ttl = access_ttl
        self.extra_args = list(extra_args)
        self.proc = None
        self.base = None
        self.anon_key = ANON_KEY

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="velmir-devserver-")
        port_file = os.path.join(self.dir.name, "port")
        cmd = [sys.executable, DEVSERVER, "--quiet", "--anon-key", self.anon_key,
               "--access-ttl", str(self.access_ttl), "--port-file", port_file,
               "--log", os.path.join(self.dir.name, "requests.jsonl")] + self.extra_args
        for email, password in self.users.items():
            cmd += ["--user", "%s:%s" % (email, password)]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise RuntimeError("devserver did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.base = "http://127.0.0.1:%s" % f.read().strip()
        return self

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.dir.cleanup()
        return False

    def env(self):
        return {
            "VELMIR_API_BASE": self.base + "/api",
            "VELMIR_SUPABASE_URL": self.base,
            "VELMIR_SUPABASE_ANON_KEY": self.anon_key,
            "VELMIR_CONSOLE_URL": self.base,
        }

    def call(self, method, path, body=None, headers=None):
        """(status, parsed JSON body or None) of one request; never raises on a status."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers or {})
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                status, raw = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, raw = e.code, e.read()
        try:
            return status, json.loads(raw.decode("utf-8")) if raw else None
        except ValueError:
            return status, raw.decode("utf-8", "replace")

    def admin(self, path, body):
        status, answer = self.call("POST", "/_admin/" + path, body)
        if status != 200:
            raise RuntimeError("admin %s: %s %s" % (path, status, answer))
        return answer

    def mode(self, path, mode, **extra):
        return self.admin("mode", dict(path=path, mode=mode, **extra))

    def log(self, path=None):
        _, answer = self.call("GET", "/_admin/log")
        entries = answer["entries"]
        return [e for e in entries if path is None or e["path"] == path]

    def sign_in(self, email, password):
        """A token answer from the password grant, as the agent would get it."""
        status, answer = self.call("POST", "/auth/v1/token?grant_type=password",
                                   {"email": email, "password": password}, {"apikey": self.anon_key})
        if status != 200:
            raise RuntimeError("password grant: %s %s" % (status, answer))
        return answer
