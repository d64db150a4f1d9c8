"""Sign-in and token refresh as whole processes against the dev server.

Usage: processes_test.py [--wine] --agent AGENT --probe TOKEN_PROBE
"""

import argparse
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devserver import DevServer  # noqa: E402
from programs import Programs  # noqa: E402

EMAIL, PASSWORD = "ada@example.test", "s3cret pass"
REFUSED = "; the stored session was refused, sign in again from the Velmir tray icon\n"
ARGS = None


class AccountProcesses(unittest.TestCase):
    def setUp(self):
        self.programs = Programs(wine=ARGS.wine)
        self.tmp = tempfile.TemporaryDirectory(prefix="velmir-accounts-")
        self.data = os.path.join(self.tmp.name, "data")

    def tearDown(self):
        self.programs.close()
        self.tmp.cleanup()

    def env(self, ds):
        return self.programs.env(ds.env(), data_dir=self.data)

    def sign_in(self, ds, password=PASSWORD):
        return self.programs.run(ARGS.agent, ["--sign-in", "--email", EMAIL, "--password", password], self.env(ds))

    def probe(self, ds):
        return self.programs.run(ARGS.probe, [], self.env(ds))

    def grants(self, ds, grant):
        return [e["status"] for e in ds.log("/auth/v1/token") if e.get("grant_type") == grant]

    def test_direct_sign_in(self):
        with DevServer(users={EMAIL: PASSWORD}) as ds:
            rc, out, err = self.sign_in(ds)
            self.assertEqual((rc, err), (0, ""), out)
            lines = out.splitlines()
            self.assertEqual(lines[0], "signed in as " + EMAIL)
            self.assertTrue(lines[1].startswith("session stored for Windows account "), lines[1])
            self.assertTrue(lines[1].endswith(", encrypted with DPAPI."), lines[1])
            self.assertEqual(lines[2:], ["it refreshes itself \u2014 you should not need to sign in again."])
            self.assertTrue(os.path.isfile(os.path.join(self.data, "session.bin")))
            with open(os.path.join(self.data, "config.json")) as f:
                config = json.load(f)
            self.assertEqual(config, {"api_base": ds.base + "/api", "supabase_url": ds.base,
                                      "supabase_anon_key": ds.anon_key})

            rc, out, err = self.sign_in(ds, "wrong")
            self.assertEqual((rc, out, err), (1, "", "sign-in failed: http status: 400\n"))
            self.assertEqual(self.grants(ds, "password"), [200, 400])
            for e in ds.log():
                self.assertNotIn(PASSWORD, json.dumps(e))

    def test_two_processes_spend_the_refresh_token_once(self):
        with DevServer(users={EMAIL: PASSWORD}, access_ttl=60) as ds:
            self.assertEqual(self.sign_in(ds)[0], 0)  # a session with 60 s left: due for refresh
            ds.admin("config", {"access_ttl": 3600})
            # The first refresh to arrive is held for 3 s; the rule is used up when it arrives.
            ds.mode("/auth/v1/token", "delay", delay_ms=3000, times=1)
            first = self.programs.start(ARGS.probe, [], self.env(ds))
            deadline = time.monotonic() + 60
            while ds.call("GET", "/_admin/mode")[1]["rules"]:
                self.assertLess(time.monotonic(), deadline, "the first process never asked for a refresh")
                time.sleep(0.02)
            # The first process is inside its refresh and holds the lock; the second one
            # starts with the same, expiring session.
            self.assertEqual(self.grants(ds, "refresh_token"), [])
            second = self.programs.start(ARGS.probe, [], self.env(ds))
            results = [p.communicate(timeout=120) + (p.returncode,) for p in (first, second)]
            for out, err, rc in results:
                self.assertEqual((rc, err), (0, ""), out)
                self.assertTrue(out.startswith("token "), out)
                self.assertIn("needs_sign_in=0", out)
            self.assertEqual(results[0][0], results[1][0], "the second process adopted the first one's token")
            self.assertEqual(self.grants(ds, "refresh_token"), [200])

            # A later process finds the refreshed session on disk and sends nothing.
            rc, out, _ = self.probe(ds)
            self.assertEqual((rc, out), (0, results[0][0]))
            self.assertEqual(self.grants(ds, "refresh_token"), [200])

    def test_a_refused_refresh_keeps_the_session_file_and_an_unanswered_one_the_account(self):
        with DevServer(users={EMAIL: PASSWORD}, access_ttl=60) as ds:
            self.assertEqual(self.sign_in(ds)[0], 0)
            session = os.path.join(self.data, "session.bin")
            with open(session, "rb") as f:
                stored = f.read()
            ds.mode("/auth/v1/token", "status", status=400)
            rc, out, err = self.probe(ds)
            self.assertEqual((rc, out), (1, "needs_sign_in=1\n"))
            self.assertEqual(err, "refresh failed: http status: 400" + REFUSED)
            with open(session, "rb") as f:
                self.assertEqual(f.read(), stored)

            # An auth service that does not answer refuses nothing: the account stays, and the
            # token, with a minute left, still serves.
            ds.mode("/auth/v1/token", "down")
            rc, out, err = self.probe(ds)
            self.assertEqual((rc, err), (0, ""))
            self.assertTrue(out.startswith("token ") and out.endswith("needs_sign_in=0\n"), out)

            # Service back: the next process retries from the same file and succeeds.
            ds.mode("/auth/v1/token", "normal")
            rc, out, err = self.probe(ds)
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual(self.grants(ds, "refresh_token"), [400, 0, 200])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--agent", required=True)
    parser.add_argument("--probe", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
