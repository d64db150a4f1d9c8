"""The agent's loopback sign-in server over real sockets: `--sign-in` runs with an opener
that only records the console address, and raw HTTP requests go to the port it names.

Usage: loopback_test.py [--wine] --agent AGENT
"""

import argparse
import os
import socket
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chromium import wait_for  # noqa: E402
from devserver import DevServer  # noqa: E402
from programs import Programs  # noqa: E402

EMAIL = "ada@example.test"
ARGS = None

CSP = ("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'")
REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found", 502: "Error"}


def answer(code, content_type, body):
    body = body.encode("utf-8") if isinstance(body, str) else body
    return (("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-store\r\n"
             "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
             "Content-Security-Policy: %s\r\nConnection: close\r\n\r\n")
            % (code, REASONS[code], content_type, len(body), CSP)).encode() + body


def exchange(port, raw, pause_after=None, timeout=20):
    """Sends `raw`, then reads the answer until the server closes. With `pause_after`,
    sends only that many bytes and then waits for the server to give up on us."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(raw if pause_after is None else raw[:pause_after])
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        return data
    finally:
        s.close()


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


class LoopbackServer(unittest.TestCase):
    def test_raw_requests(self):
        tmp = tempfile.TemporaryDirectory(prefix="velmir-loopback-")
        programs = Programs(wine=ARGS.wine)
        opener_dir = os.path.join(tmp.name, "bin")
        os.makedirs(opener_dir)
        opened = os.path.join(tmp.name, "opened")
        with open(os.path.join(opener_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
        os.chmod(os.path.join(opener_dir, "xdg-open"), 0o755)
        agent = None
        try:
            with DevServer(users={EMAIL: "pw"}) as ds:
                env = programs.env(ds.env(), data_dir=os.path.join(tmp.name, "data"))
                env["PATH"] = opener_dir + os.pathsep + env.get("PATH", "")
                agent = programs.start(ARGS.agent, ["--sign-in"], env)
                url = wait_for("the console address", lambda: read_text(opened), timeout=60)
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
                port, state = int(query["port"][0]), query["state"][0]
                self.assertEqual(url, "%s/auth/agent?port=%d&state=%s" % (ds.base, port, state))
                self.assertRegex(state, r"^[0-9a-f]{64}$")
                self.run_table(ds, port, state)
                out, err = agent.communicate(timeout=60)
                self.assertEqual((agent.returncode, out, err),
                                 (0, "opening the browser to sign in\u2026\nsigned in as %s\n" % EMAIL, ""))
        finally:
            if agent is not None and agent.poll() is None:
                agent.kill()
                agent.communicate()
            programs.close()
            tmp.cleanup()

    def run_table(self, ds, port, state):
        host = "127.0.0.1:%d" % port
        origin = "http://" + host
        token_hash = ds.admin("magiclink", {"email": EMAIL})["token_hash"]
        page = exchange(port, ("GET /callback HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
        self.assertTrue(page.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"), page[:80])
        self.assertIn(b"<title>Velmir</title>", page)

        self.check_trickle(port, ("GET /callback HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), page)

        def post(body, origin_header=origin, host_header=host):
            extra = "Origin: %s\r\n" % origin_header if origin_header else ""
            return ("POST /complete HTTP/1.1\r\nHost: %s\r\n%sContent-Type: application/json\r\n"
                    "Content-Length: %d\r\n\r\n%s" % (host_header, extra, len(body), body)).encode()

        def completion(s, h):
            return '{"state":"%s","token_hash":"%s"}' % (s, h)

        bad = answer(400, "text/plain", "bad request")
        not_found = answer(404, "text/plain", "not found")
        cases = [
            ("wrong host", ("GET /callback HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (port + 1)).encode(), None,
             answer(400, "text/plain", "wrong host")),
            ("host localhost", post(completion(state, token_hash), host_header="localhost:%d" % port), None,
             answer(400, "text/plain", "wrong host")),
            ("origin localhost", post(completion(state, token_hash), "http://localhost:%d" % port), None,
             answer(403, "application/json", '{"ok":false,"error":"origin"}')),
            ("no origin", post(completion(state, token_hash), None), None,
             answer(403, "application/json", '{"ok":false,"error":"origin"}')),
            ("empty token hash", post(completion(state, "")), None,
             answer(400, "application/json", '{"ok":false,"error":"body"}')),
            ("token hash of 513 bytes", post(completion(state, "h" * 513)), None,
             answer(400, "application/json", '{"ok":false,"error":"body"}')),
            ("content length 5000, body never sent",
             ("POST /complete HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\nContent-Length: 5000\r\n\r\n" % (host, origin)).encode(),
             None, bad),
            ("head over 8192 bytes", ("GET /callback HTTP/1.1\r\nHost: %s\r\nX: %s" % (host, "x" * 9000)).encode(), None, bad),
            ("page with a query", ("GET /callback?x HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), None, page),
            ("callback with a slash", ("GET /callback/ HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), None, not_found),
            ("DELETE", ("DELETE /callback HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), None, not_found),
            ("other path", ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), None, not_found),
            ("slow client", ("GET /callback HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode(), 20, bad),
            ("state differing in its last character",
             post(completion(state[:-1] + ("0" if state[-1] != "0" else "1"), token_hash)), None,
             answer(403, "application/json", '{"ok":false,"error":"state"}')),
            ("the right state", post(completion(state, token_hash)), None,
             answer(200, "application/json", '{"email":"%s","ok":true}' % EMAIL)),
        ]
        for name, raw, pause_after, expected in cases:
            start = time.monotonic()
            got = exchange(port, raw, pause_after)
            self.assertEqual(got, expected, name)
            if pause_after is not None:  # the server waited for the rest, then gave up
                self.assertGreaterEqual(time.monotonic() - start, 4.5, name)
        self.assertEqual([e["status"] for e in ds.log("/auth/v1/verify")], [200])

    def check_trickle(self, port, raw, page):
        """A client sending a byte a second neither holds back the next one nor outlasts its
        own deadline (a few seconds from connecting)."""
        trickled = {}

        def trickle():
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            start = time.monotonic()
            data = b""
            try:
                for byte in raw:
                    s.sendall(bytes([byte]))
                    s.settimeout(1.0)
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        continue
                    except ConnectionResetError:
                        break
                    data += chunk
                    break
                s.settimeout(30)
                while True:
                    try:
                        chunk = s.recv(65536)
                    except (ConnectionResetError, BrokenPipeError):
                        break
                    if not chunk:
                        break
                    data += chunk
            finally:
                s.close()
            trickled["answer"], trickled["after"] = data, time.monotonic() - start
            trickled["done"] = time.monotonic()

        slow = threading.Thread(target=trickle)
        slow.start()
        time.sleep(1.5)
        self.assertEqual(exchange(port, raw), page, "served beside a trickling client")
        page_done = time.monotonic()
        slow.join(60)
        # A server that took one connection at a time would answer the trickling client (at
        # its deadline) before the page; an order, not a time, so a loaded machine cannot
        # fail it.
        self.assertLess(page_done, trickled["done"], "the page waited for the trickling client")
        self.assertEqual(trickled["answer"], answer(400, "text/plain", "bad request"))
        self.assertLess(trickled["after"], 10, "the trickling client outlasted its deadline")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--agent", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
