"""Headless Debian Chromium for tests: an `xdg-open` stand-in that starts it, and a small
DevTools client (standard library only) to read and drive the page it shows.

    browser = Browser(tmpdir)
    env["PATH"] = browser.opener_dir + os.pathsep + env["PATH"]
    ... the program under test runs xdg-open URL ...
    page = browser.page(url_prefix)        # waits for the tab, connects to it
    page.evaluate("document.title")
    browser.close()                        # ends every Chromium process it started
"""

import base64
import json
import os
import signal
import socket
import struct
import time
import urllib.parse
import urllib.request

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-default-browser-check", "--remote-debugging-port=0"]

OPENER = """#!/bin/sh
# Test stand-in for xdg-open: headless Chromium in a session of its own.
printf '%%s\\n' "$1" >> "%(dir)s/opened"
XDG_CONFIG_HOME="%(dir)s/config" setsid chromium %(flags)s --user-data-dir="%(dir)s/profile" "$1" \\
  >"%(dir)s/chromium.log" 2>&1 </dev/null &
echo $! >> "%(dir)s/pids"
"""


def wait_for(what, predicate, timeout=30.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


class Browser:
    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "browser")
        self.opener_dir = os.path.join(self.dir, "bin")
        os.makedirs(os.path.join(self.dir, "profile"))
        os.makedirs(self.opener_dir)
        opener = os.path.join(self.opener_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER % {"dir": self.dir, "flags": " ".join(FLAGS)})
        os.chmod(opener, 0o755)

    def opened(self):
        try:
            with open(os.path.join(self.dir, "opened")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def devtools_port(self):
        path = os.path.join(self.dir, "profile", "DevToolsActivePort")
        try:
            with open(path) as f:
                line = f.readline().strip()
            return int(line) if line else None
        except (FileNotFoundError, ValueError):
            return None

    def page(self, url_prefix, timeout=60.0):
        port = wait_for("Chromium's DevTools port", self.devtools_port, timeout)

        def find():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as r:
                    targets = json.load(r)
            except OSError:
                return None
            for t in targets:
                if t.get("type") == "page" and t.get("url", "").startswith(url_prefix):
                    return t["webSocketDebuggerUrl"]
            return None

        return Page(wait_for("a tab showing " + url_prefix, find, timeout))

    def close(self):
        try:
            with open(os.path.join(self.dir, "pids")) as f:
                pids = [int(x) for x in f.read().split()]
        except FileNotFoundError:
            return
        for pid in pids:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(pid, sig)  # Chromium leads its own session: this ends all of it
                except ProcessLookupError:
                    break
                try:
                    wait_for("Chromium to end", lambda: not _group_alive(pid), timeout=5)
                    break
                except TimeoutError:
                    continue


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


class Page:
    """One tab over the DevTools WebSocket protocol (text frames, client-masked)."""

    def __init__(self, ws_url):
        u = urllib.parse.urlsplit(ws_url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (u.path, u.hostname, u.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("DevTools closed the connection")
            head += chunk
        status, self.buf = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in status.split(b"\r\n")[0]:
            raise ConnectionError("DevTools refused the WebSocket: " + status.decode("latin-1"))
        self.next_id = 0

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("DevTools closed the connection")
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def _send(self, text):
        data = text.encode("utf-8")
        n = len(data)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _message(self):
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("DevTools closed the WebSocket")
            if opcode in (9, 10):
                continue
            parts.append(payload)
            if b0 & 0x80:
                return json.loads(b"".join(parts).decode("utf-8"))

    def call(self, method, params=None):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        while True:
            msg = self._message()
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            return None  # the page is between documents; callers poll
        return result["result"].get("value")

    def wait(self, what, expression, timeout=30.0):
        return wait_for(what, lambda: self.evaluate(expression), timeout, interval=0.1)

    def navigate(self, url):
        self.call("Page.navigate", {"url": url})

    def close(self):
        self.sock.close()
