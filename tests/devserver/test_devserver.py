"""The local dev server's contract: what the agent and the tests rely on."""

import http.client
import json
import os
import re
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devserver import DevServer  # noqa: E402

EMAIL, PASSWORD = "ada@example.test", "correct horse"


class DevServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ds = DevServer(users={EMAIL: PASSWORD}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.ds.__exit__(None, None, None)

    def setUp(self):
        self.ds.admin("reset", {})
        self.ds.admin("config", {"access_ttl": 3600})

    def auth(self, path, body, key=None):
        return self.ds.call("POST", path, body, {"apikey": key or self.ds.anon_key})

    def test_auth_calls(self):
        tokens = self.ds.sign_in(EMAIL, PASSWORD)
        hash1 = self.ds.admin("magiclink", {"email": EMAIL})["token_hash"]
        pw = "/auth/v1/token?grant_type=password"
        rt = "/auth/v1/token?grant_type=refresh_token"
        cases = [
            ("wrong apikey", pw, {"email": EMAIL, "password": PASSWORD}, "nope", 401),
            ("wrong password", pw, {"email": EMAIL, "password": "x"}, None, 400),
            ("unknown user", pw, {"email": "who@example.test", "password": PASSWORD}, None, 400),
            ("refresh", rt, {"refresh_token": tokens["refresh_token"]}, None, 200),
            ("spent refresh token", rt, {"refresh_token": tokens["refresh_token"]}, None, 400),
            ("verify wrong type", "/auth/v1/verify", {"token_hash": hash1, "type": "signup"}, None, 400),
            ("verify", "/auth/v1/verify", {"token_hash": hash1, "type": "magiclink"}, None, 200),
            ("verify spent", "/auth/v1/verify", {"token_hash": hash1, "type": "magiclink"}, None, 403),
            ("verify unknown", "/auth/v1/verify", {"token_hash": "x", "type": "magiclink"}, None, 403),
        ]
        for name, path, body, key, expected in cases:
            status, answer = self.auth(path, body, key)
            self.assertEqual(status, expected, name)
            if expected == 200:
                self.assertEqual(answer["user"]["email"], EMAIL, name)
                self.assertEqual(answer["expires_in"], 3600, name)
                self.assertTrue(answer["access_token"] and answer["refresh_token"], name)

    def test_backend_checks_bearer_and_bodies(self):
        token = self.ds.sign_in(EMAIL, PASSWORD)["access_token"]
        self.ds.admin("config", {"access_ttl": 0})
        expired = self.ds.sign_in(EMAIL, PASSWORD)["access_token"]
        good_eval = {"prompt_text": "my card 4111 1111 1111 1111", "ai_destination": "ChatGPT", "paste_detected": False}
        good_beat = {"browser": "Velmir Agent (Windows)", "device_name": None, "extension_version": "0.2.0",
                     "installation_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "is_enabled": True, "os": "Windows"}
        cases = [
            ("no bearer", "POST", "/api/evaluate", good_eval, None, 401),
            ("unknown bearer", "POST", "/api/evaluate", good_eval, "nope", 401),
            ("expired bearer", "POST", "/api/evaluate", good_eval, expired, 401),
            ("evaluate", "POST", "/api/evaluate", good_eval, token, 200),
            ("evaluate without destination", "POST", "/api/evaluate", dict(good_eval, ai_destination=""), token, 422),
            ("ingest with version 0", "POST", "/api/events/ingest", {"tenant_bundle_version": 0}, token, 422),
            ("heartbeat", "POST", "/api/coverage/heartbeat", good_beat, token, 200),
            ("heartbeat with bad id", "POST", "/api/coverage/heartbeat", dict(good_beat, installation_id="x"), token, 422),
            ("policy", "GET", "/api/policy/distribution/effective", None, token, 200),
            ("unknown path", "GET", "/api/nothing", None, token, 404),
        ]
        for name, method, path, body, bearer, expected in cases:
            headers = {"Authorization": "Bearer " + bearer} if bearer else {}
            status, answer = self.ds.call(method, path, body, headers)
            self.assertEqual(status, expected, name)
        status, answer = self.ds.call("POST", "/api/evaluate", good_eval, {"Authorization": "Bearer " + token})
        self.assertEqual([c["type"] for c in answer["detected_categories"]], ["credit_card"])
        self.assertGreaterEqual(answer["tenant_bundle_version"], 1)
        self.assertGreaterEqual(answer["global_snapshot_version"], 1)

    def test_tenant_detectors_are_served_and_evaluated(self):
        token = self.ds.sign_in(EMAIL, PASSWORD)["access_token"]
        bearer = {"Authorization": "Bearer " + token}
        detectors = [{"category": "project_codename", "action": "block", "keywords": ["Nightjar"]},
                     {"category": "customer_id", "action": "log", "pattern": "CUST-[0-9]{8}"},
                     {"category": "bank_account", "action": "block", "builtin": "iban"}]
        self.assertEqual(self.ds.admin("detectors", {"detectors": detectors}), {"ok": True})
        _, envelope = self.ds.call("GET", "/api/policy/distribution/effective", None, bearer)
        self.assertEqual(envelope["tenantBundle"]["content"]["detectors"], detectors)
        # The rest of the envelope stays as it was.
        self.assertEqual(envelope["tenantBundle"]["content"]["approved_assistants"], ["chatgpt", "claude", "copilot"])
        cases = [
            ("keyword, any case, whole word", "ship NIGHTJAR today", ["project_codename"]),
            ("inside a word", "nightjars", []),
            ("pattern", "for CUST-12345678", ["customer_id"]),
            ("iban with its check", "DE89 3704 0044 0532 0130 00", ["bank_account"]),
            ("iban failing its check", "DE88 3704 0044 0532 0130 00", []),
        ]
        for name, text, expected in cases:
            _, answer = self.ds.call("POST", "/api/evaluate",
                                     {"prompt_text": text, "ai_destination": "ChatGPT", "paste_detected": False}, bearer)
            self.assertEqual([c["type"] for c in answer["detected_categories"]], expected, name)
        # The admin page shows them and its form replaces them; null removes them.
        conn = http.client.HTTPConnection(urllib.parse.urlsplit(self.ds.base).netloc, timeout=10)
        conn.request("GET", "/_admin/detectors")
        page = conn.getresponse().read().decode()
        self.assertIn("Nightjar", page)
        form = urllib.parse.urlencode({"detectors": json.dumps(detectors[:1])})
        conn.request("POST", "/_admin/detectors", form, {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(conn.getresponse().status, 303)
        conn.close()
        _, envelope = self.ds.call("GET", "/api/policy/distribution/effective", None, bearer)
        self.assertEqual(envelope["tenantBundle"]["content"]["detectors"], detectors[:1])
        self.ds.admin("detectors", {"detectors": None})
        _, envelope = self.ds.call("GET", "/api/policy/distribution/effective", None, bearer)
        self.assertNotIn("detectors", envelope["tenantBundle"]["content"])

    def test_last_coverage_per_installation(self):
        token = self.ds.sign_in(EMAIL, PASSWORD)["access_token"]
        bearer = {"Authorization": "Bearer " + token}
        beat = {"browser": "Velmir Agent (Windows)", "device_name": "DESK-7", "extension_version": "0.2.0",
                "installation_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "is_enabled": True, "os": "Windows"}
        other = dict(beat, installation_id="1f8fad5b-d9cb-469f-a165-70867728950e", device_name=None)
        first, last = {"ui_automation": False}, {"ui_automation": True, "since_start": {"hooks_reinstalled": 2}}
        for body in (dict(beat, coverage=first), dict(beat, coverage=last), other):
            self.assertEqual(self.ds.call("POST", "/api/coverage/heartbeat", body, bearer)[0], 200)
        # Not an object: refused, and nothing stored.
        self.assertEqual(self.ds.call("POST", "/api/coverage/heartbeat", dict(beat, coverage=[1]), bearer)[0], 422)
        status, answer = self.ds.call("GET", "/_admin/coverage")
        self.assertEqual(status, 200)
        got = answer["installations"]
        self.assertEqual(set(got), {beat["installation_id"], other["installation_id"]})
        self.assertEqual(got[beat["installation_id"]]["coverage"], last)
        self.assertEqual(got[beat["installation_id"]]["device_name"], "DESK-7")
        self.assertEqual(got[beat["installation_id"]]["email"], EMAIL)
        self.assertIsNone(got[other["installation_id"]]["coverage"])  # a heartbeat without it
        self.assertRegex(got[other["installation_id"]]["received"], r"^\d{4}-\d{2}-\d{2}T")
        self.assertEqual(self.ds.call("GET", "/_admin")[1]["installations"], got)

        # The console's front page: one row per installation, every value escaped.
        full = {"last_period": {"hooks_reinstalled": 1, "seconds_unwatched": 4},
                "oldest_spooled_age_seconds": 90,
                "since_start": {"hooks_reinstalled": 2, "seconds_unwatched": 14, "providers_hung": 3,
                                "providers_hung_executables": ["<b>x.exe"], "reports_delivered": 5,
                                "reports_shed": 1, "reports_spooled": 2,
                                "unwatched_surface_seconds": {"browser_tab": 0, "editor_chat": 0, "elevated": 120,
                                                              "mixed_terminal": 7}},
                "ui_automation": True}
        hostile = dict(beat, device_name="<script>alert(1)</script>", coverage=full)
        self.assertEqual(self.ds.call("POST", "/api/coverage/heartbeat", hostile, bearer)[0], 200)
        with urllib.request.urlopen(self.ds.base + "/", timeout=30) as r:
            page = r.read().decode("utf-8")
        table = page[page.index('<table id="coverage">'):]
        table = table[:table.index("</table>")]
        rows = re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>", table)
        self.assertEqual(len(rows), 2, table)
        mine = [r for r in rows if beat["installation_id"] in r[0]][0]
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", mine[0])
        self.assertNotIn("<script>", page)
        self.assertEqual(mine[1:], ("re-installed 2, 14 s unwatched (last period: 1, 4 s)",
                                    "available; providers hung 3 (&lt;b&gt;x.exe)",
                                    "elevated AI app or terminal 120 s, mixed terminal window 7 s",
                                    "delivered 5, spooled 2, shed 1; oldest waiting 90 s"))
        theirs = [r for r in rows if other["installation_id"] in r[0]][0]
        self.assertEqual(theirs[1:], ("(none sent)",) * 4)
        self.ds.admin("reset", {})
        self.assertEqual(self.ds.call("GET", "/_admin/coverage")[1], {"installations": {}})

    def test_failure_modes(self):
        path = "/api/policy/distribution/effective"
        self.ds.mode(path, "status", status=503, times=1)
        self.assertEqual(self.ds.call("GET", path)[0], 503)
        self.assertEqual(self.ds.call("GET", path)[0], 401)  # the rule was used up: normal again

        self.ds.mode("/api/*", "down")
        conn = http.client.HTTPConnection(self.ds.base[len("http://"):], timeout=10)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            conn.request("GET", path)
            conn.getresponse()
        self.ds.mode("/api/*", "normal")
        self.assertEqual(self.ds.call("GET", path)[0], 401)

        self.ds.mode("*", "delay", delay_ms=300)
        start = time.monotonic()
        self.assertEqual(self.ds.call("GET", path)[0], 401)
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual(self.ds.call("GET", "/_admin/mode")[1]["rules"][0]["mode"], "delay")

        modes = [(e["path"], e["status"], e.get("mode")) for e in self.ds.log()]
        self.assertEqual(modes, [(path, 503, "status 503"), (path, 401, None), (path, 0, "down"),
                                 (path, 401, None), (path, 401, "delay")])

    def test_trickle_sends_the_whole_answer_one_byte_at_a_time(self):
        path = "/api/policy/distribution/effective"
        self.ds.mode(path, "trickle", interval_ms=5, times=1)
        conn = http.client.HTTPConnection(self.ds.base[len("http://"):], timeout=30)
        start = time.monotonic()
        conn.request("GET", path)
        # Listed as active from its arrival until its answer is out.
        deadline = time.monotonic() + 10
        while path not in self.ds.call("GET", "/_admin/active")[1]["active"] and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIn(path, self.ds.call("GET", "/_admin/active")[1]["active"])
        answer = conn.getresponse()
        body = answer.read()
        took = time.monotonic() - start
        conn.close()
        self.assertEqual(answer.status, 401)  # answered normally, only slowly
        self.assertIn(b"error", body)
        # Status line, headers and body each byte apart: at least 100 bytes' worth.
        self.assertGreaterEqual(took, 0.5)
        self.assertEqual([(e["status"], e.get("mode")) for e in self.ds.log()], [(401, "trickle")])

    def test_kept_alive_connection_and_body_matching_rule(self):
        token = self.ds.sign_in(EMAIL, PASSWORD)["access_token"]
        self.ds.mode("/api/evaluate", "status", status=422, body_contains="reject me")
        conn = http.client.HTTPConnection(self.ds.base[len("http://"):], timeout=10)
        statuses = []
        for text in ("first", "please reject me", "third"):
            conn.request("POST", "/api/evaluate",
                         json.dumps({"prompt_text": text, "ai_destination": "ChatGPT", "paste_detected": False}),
                         {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            statuses.append(r.status)
        conn.request("GET", "/nothing/here")  # an unknown path with the same connection
        r = conn.getresponse()
        r.read()
        statuses.append(r.status)
        conn.close()
        self.assertEqual(statuses, [200, 422, 200, 404])
        self.assertEqual([e["status"] for e in self.ds.log("/api/evaluate")], [200, 422, 200])

    def test_console_sends_the_browser_back_with_state_and_hash(self):
        state = 'ab"><script>1</script>'
        status, form = self.ds.call("GET", "/auth/agent?" + urllib.parse.urlencode({"port": 5555, "state": state}))
        self.assertEqual(status, 200)
        self.assertNotIn("<script>1", form)  # the state is escaped in the page
        self.assertEqual(self.ds.call("GET", "/auth/agent?port=0&state=x")[0], 400)

        conn = http.client.HTTPConnection(self.ds.base[len("http://"):], timeout=10)
        body = urllib.parse.urlencode({"port": 5555, "state": state, "email": EMAIL, "password": PASSWORD})
        conn.request("POST", "/auth/agent", body, {"Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        self.assertEqual(r.status, 303)
        location = r.getheader("Location")
        self.assertTrue(location.startswith("http://127.0.0.1:5555/callback#"), location)
        fragment = urllib.parse.parse_qs(location.split("#", 1)[1])
        self.assertEqual(fragment["state"], [state])
        status, answer = self.auth("/auth/v1/verify", {"token_hash": fragment["token_hash"][0], "type": "magiclink"})
        self.assertEqual((status, answer["user"]["email"]), (200, EMAIL))

        conn = http.client.HTTPConnection(self.ds.base[len("http://"):], timeout=10)
        conn.request("POST", "/auth/agent", body.replace("horse", "pony"),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        self.assertIn("Wrong e-mail or password.", r.read().decode())

    def test_no_secret_reaches_the_log(self):
        tokens = self.ds.sign_in(EMAIL, PASSWORD)
        h = self.ds.admin("magiclink", {"email": EMAIL})["token_hash"]
        self.auth("/auth/v1/verify", {"token_hash": h, "type": "magiclink"})
        self.auth("/auth/v1/token?grant_type=refresh_token", {"refresh_token": tokens["refresh_token"]})
        self.ds.call("GET", "/api/policy/distribution/effective", None,
                     {"Authorization": "Bearer " + tokens["access_token"]})
        with open(os.path.join(self.ds.dir.name, "requests.jsonl")) as f:
            text = f.read()
        self.assertIn("refresh_token", text)  # the grant type is logged...
        for secret in (PASSWORD, tokens["access_token"], tokens["refresh_token"], h):
            self.assertNotIn(secret, text)  # ...the secrets are not


if __name__ == "__main__":
    unittest.main()
