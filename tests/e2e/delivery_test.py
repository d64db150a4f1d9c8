"""Delivery faults, end to end: the agent's reporter (report_driver, the same queue, thread,
spool and HTTP client as the agent) against tools/devserver on loopback, with real
processes, real files and the platform's data protection.

Every report ends up delivered once (or twice at most, for the records of a flush that was
killed), dropped only when the backend itself rejected it, and never in clear on disk or
on the console.

    VELMIR_DRIVER   report_driver (report_driver.exe under Wine)
    VELMIR_AGENT    velmir-agent (Velmir.exe under Wine), for --sign-in and --status
    VELMIR_WINE     "1": run both through Wine
"""

import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devserver import DevServer  # noqa: E402

DRIVER = os.environ["VELMIR_DRIVER"]
AGENT = os.environ["VELMIR_AGENT"]
WINE = os.environ.get("VELMIR_WINE") == "1"
# The sanitizer presets set these for every test they run (CMakePresets.json).
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
EMAIL, PASSWORD = "ana@example.test", "correct horse"
SECRET = "123-45-6789"
IND = " " * 13


def prompt(name):
    return "my ssn is %s, report %s" % (SECRET, name)


def native(path):
    return "Z:" + path.replace("/", "\\") if WINE else path


def program(path):
    return ["wine", path] if WINE else [path]


class DevServerCase(unittest.TestCase):
    """A devserver for the class, an account signed in once, a data directory per test."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="velmir-delivery-")
        cls.ds = DevServer(users={EMAIL: PASSWORD}).__enter__()
        cls.signed_in = os.path.join(cls.tmp.name, "signed-in")
        env = cls.environment(cls.signed_in)
        out = subprocess.run(program(AGENT) + ["--sign-in", "--email", EMAIL, "--password", PASSWORD],
                             env=env, capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise RuntimeError("sign-in failed: " + out.stdout + out.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.ds.__exit__(None, None, None)
        cls.tmp.cleanup()

    @classmethod
    def environment(cls, data_dir):
        env = dict(os.environ)
        env.update(cls.ds.env())
        env["VELMIR_DATA_DIR"] = native(data_dir)
        # The POSIX data key lives outside the data directory, as it does for a real user.
        env["XDG_CONFIG_HOME"] = os.path.join(cls.tmp.name, "keys")
        return env

    def setUp(self):
        self.fresh(self.id().rsplit(".", 1)[1])

    def fresh(self, name):
        """A signed-in data directory of its own and a devserver without rules or log."""
        self.ds.admin("reset", {})
        self.data = os.path.join(self.tmp.name, name)
        shutil.copytree(self.signed_in, self.data)
        self.spool = os.path.join(self.data, "spool.dat")

    # --- helpers --------------------------------------------------------------------------
    def drive(self, names=(), args=(), env=None):
        """Runs the driver with one job per name; (stdout, stderr). The console never shows
        a prompt."""
        jobs = "".join(json.dumps({"text": prompt(n), "capture": "blocked_before_send",
                                   "occurred_at": int(time.time())}) + "\n" for n in names)
        out = subprocess.run(program(DRIVER) + list(args), input=jobs, capture_output=True, text=True,
                             env=env or self.environment(self.data), timeout=300, encoding="utf-8")
        self.assertEqual(out.returncode, 0, "stdout: %r stderr: %r" % (out.stdout, out.stderr))
        self.assertNotIn(SECRET, out.stdout + out.stderr)
        return out.stdout, out.stderr

    def spool_bytes(self):
        with open(self.spool, "rb") as f:
            data = f.read()
        self.assertNotIn(SECRET.encode(), data)
        self.assertNotIn(b"my ssn", data)
        return data

    def ingested(self):
        return [e["body"]["prompt_text"] for e in self.ds.log("/api/events/ingest") if e["status"] == 200]

    def waiting(self, n):
        return "%s\u00b7 %d report(s) waiting to be delivered\n" % (IND, n)

    def delivered(self, n):
        return "%s\u2192 delivered %d spooled report(s)\n" % (IND, n)



class Delivery(DevServerCase):
    def test_backend_down_for_50_reports_then_back(self):
        names = [str(i) for i in range(50)]
        self.ds.mode("/api/*", "down")
        out, err = self.drive(names)
        deferred = [line for line in err.splitlines() if line.startswith(IND + "\u00b7 deferred (evaluate: ")]
        self.assertEqual(len(deferred), 50, err)
        self.assertNotIn("\u2192", out)
        self.assertEqual(self.spool_bytes().count(b"\n"), 50)

        self.ds.mode("/api/*", "normal")
        out, err = self.drive()
        self.assertEqual(out, self.waiting(50) + self.delivered(50))
        self.assertEqual(self.ingested(), [prompt(n) for n in names])  # once each, in order
        self.assertFalse(os.path.exists(self.spool))

    def test_error_statuses_defer_and_keep_reports(self):
        for status in (500, 401):
            with self.subTest(status=status):
                self.fresh("status-%d" % status)
                self.ds.mode("/api/*", "status", status=status)
                _, err = self.drive(["a", "b"])
                self.assertEqual(err.count("%s\u00b7 deferred (evaluate: http status: %d)\n" % (IND, status)), 2, err)
                out, err = self.drive()  # still failing: kept, nothing dropped
                self.assertEqual(out, self.waiting(2))
                self.assertNotIn("\u2717", err)
                self.ds.mode("/api/*", "normal")
                out, _ = self.drive()
                self.assertEqual(out, self.waiting(2) + self.delivered(2))
                self.assertEqual(self.ingested(), [prompt("a"), prompt("b")])

    def test_a_rejected_record_in_the_middle_is_dropped_alone(self):
        names = ["first", "second", "reject me", "fourth", "fifth"]
        self.ds.mode("/api/*", "down")
        self.drive(names)
        self.ds.admin("reset", {})
        self.ds.mode("/api/evaluate", "status", status=422, body_contains="reject me")
        out, err = self.drive()
        self.assertEqual(out, self.waiting(5) + self.delivered(4))
        self.assertIn("%s\u2717 dropping a report the server rejected: evaluate: http status: 422\n" % IND, err)
        self.assertEqual(self.ingested(), [prompt(n) for n in names if n != "reject me"])
        self.assertFalse(os.path.exists(self.spool))

    def test_a_backend_slower_than_the_time_out(self):
        self.ds.mode("/api/evaluate", "delay", delay_ms=11000, times=1)
        start = time.monotonic()
        _, err = self.drive(["slow"])
        self.assertIn("%s\u00b7 deferred (evaluate: the server did not answer in time)\n" % IND, err)
        self.assertLess(time.monotonic() - start, 30)
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(1) + self.delivered(1))
        self.assertEqual(self.ingested(), [prompt("slow")])

    def test_killed_in_the_middle_of_a_flush(self):
        names = [str(i) for i in range(120)]
        self.ds.mode("/api/*", "down")
        self.drive(names)
        self.ds.admin("reset", {})
        self.ds.mode("/api/evaluate", "delay", delay_ms=40)
        err_path = os.path.join(self.data + "-killed.err")
        with open(err_path, "w") as err_file:
            proc = subprocess.Popen(program(DRIVER) + ["--print-pid"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=err_file,
                                    env=self.environment(self.data), text=True)
        try:
            pid = int(proc.stdout.readline().split()[1])
            deadline = time.monotonic() + 180
            while len(self.ingested()) < 20 and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
            running = proc.poll() is None
            if WINE:
                subprocess.run(["wine", "taskkill", "/f", "/pid", str(pid)], capture_output=True, timeout=60)
            else:
                proc.kill()
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        with open(err_path, encoding="utf-8", errors="replace") as f:
            said = f.read()
        self.assertTrue(running, "the flush ended before it was killed: " + said)
        before = self.ingested()
        self.assertGreaterEqual(len(before), 20)
        self.assertLess(len(before), len(names), "the flush ended before it was killed")

        self.ds.admin("reset", {})
        out, _ = self.drive()
        after = self.ingested()
        # Each delivery was marked in the spool as it happened: the next flush sends only
        # what was left, the report the killed flush was delivering at most once more.
        self.assertEqual(out, self.waiting(len(after)) + self.delivered(len(after)))
        self.assertEqual(after, [prompt(n) for n in names[len(names) - len(after):]])
        self.assertEqual(list(dict.fromkeys(before + after)), [prompt(n) for n in names])
        self.assertLessEqual(len(before) + len(after) - len(names), 1)

    def test_torn_last_line_gets_a_line_of_its_own(self):
        self.ds.mode("/api/*", "down")
        self.drive(["torn"])
        with open(self.spool, "rb") as f:
            line = f.read()
        with open(self.spool, "wb") as f:
            f.write(line[: len(line) // 2])  # a crash in the middle of writing the record
        _, err = self.drive(["after the crash"])
        self.assertIn("%s\u2717 1 spooled record(s) could not be read and were dropped\n" % IND, err)
        self.ds.mode("/api/*", "normal")
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(1) + self.delivered(1))
        self.assertEqual(self.ingested(), [prompt("after the crash")])

    def test_damaged_and_foreign_lines_are_counted_and_left_out(self):
        self.ds.mode("/api/*", "down")
        self.drive(["one", "two", "three"])
        lines = self.spool_bytes().split(b"\n")[:3]
        foreign = self.foreign_line()
        damaged = [
            lines[0].rstrip(b"="),                                       # padding removed
            lines[1][:10] + b"\r" + lines[1][10:20] + b" \t" + lines[1][20:] + b"\r",  # CR, blanks
            b"!!! not base64 !!!",
            b"\xff\xfe not text",
            foreign,
            lines[2],
        ]
        with open(self.spool, "wb") as f:
            f.write(b"\n".join(damaged) + b"\n")
        self.ds.mode("/api/*", "normal")
        out, err = self.drive()
        self.assertIn("%s\u2717 3 spooled record(s) could not be read and were dropped\n" % IND, err)
        self.assertEqual(out, self.waiting(3) + self.delivered(3))
        self.assertEqual(self.ingested(), [prompt("one"), prompt("two"), prompt("three")])
        self.assertFalse(os.path.exists(self.spool))

    def foreign_line(self):
        """A record protected for someone else: another user's key on POSIX; under Wine
        (one account per prefix) a protected blob that fails to decrypt stands in for it."""
        other = os.path.join(self.tmp.name, self.id().rsplit(".", 1)[1] + "-other")
        shutil.copytree(self.signed_in, other)
        env = self.environment(other)
        if not WINE:
            # Another user: their own key, and their own sign-in (nothing is spooled for
            # no one).
            env["XDG_CONFIG_HOME"] = os.path.join(self.tmp.name, "other-user-keys")
            out = subprocess.run(program(AGENT) + ["--sign-in", "--email", EMAIL, "--password", PASSWORD],
                                 env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.drive(["someone else"], env=env)
        with open(os.path.join(other, "spool.dat"), "rb") as f:
            line = f.read().split(b"\n")[0]
        if WINE:
            middle = len(line) // 2
            line = line[:middle] + (b"A" if line[middle:middle + 1] != b"A" else b"B") + line[middle + 1:]
        return line

    @unittest.skipIf(WINE, "40,000 DPAPI calls take minutes under Wine; the bound is the same code")
    @unittest.skipIf(SANITIZED, "20,001 writes flushed to disk take minutes under a sanitizer; the plain "
                     "host run checks the bound, the sanitizers the threads on the other cases")
    def test_20001_records_keep_the_newest_20000_in_order(self):
        names = [str(i) for i in range(20001)]
        self.ds.mode("/api/*", "down")
        _, first_err = self.drive(names)
        shed = "%s\u2717 spool is full \u2014 shedding 1 oldest report(s); they will never reach the database\n" % IND
        # Each report is in the spool before its delivery is tried, so on a slow machine the
        # driver's own periodic flush may already have found 20,001 and shed one.
        shed_early = first_err.count(shed)
        out, err = self.drive()  # a flush: still down, so it rewrites all it keeps
        self.assertEqual(out, self.waiting(20000 if shed_early else 20001))
        self.assertEqual(shed_early + err.count(shed), 1)
        out, err = self.drive()  # 20,000 now: nothing more is shed
        self.assertEqual(out, self.waiting(20000))
        self.assertNotIn("shedding", err)
        status = subprocess.run(program(AGENT) + ["--status"], env=self.environment(self.data),
                                capture_output=True, text=True, timeout=120).stdout
        self.assertIn("  undelivered:     20000 report(s) queued\n", status)
        self.ds.mode("/api/*", "normal")
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(20000) + self.delivered(20000))
        self.assertEqual(self.ingested(), [prompt(n) for n in names[1:]])


class KillPoints(DevServerCase):
    """A crash (kill -9, a forced logoff) at each step of one report's delivery, then a
    restart: the report reaches the backend, and never more than twice."""

    # name, the failure mode that holds the reporter at that step, and when to kill.
    POINTS = [
        # The reporter is busy with the heartbeat when the send is judged: only the write
        # ahead (on its own thread) stands between the report and the crash.
        ("before evaluate", ("/api/coverage/heartbeat", 4000), lambda t: t.spooled()),
        ("during evaluate", ("/api/evaluate", 4000), lambda t: "/api/evaluate" in t.active()),
        ("during ingest", ("/api/events/ingest", 4000), lambda t: "/api/events/ingest" in t.active()),
        # Accepted, and the line not yet (or just) taken out of the spool.
        ("after ingest", None, lambda t: t.received(prompt("after ingest"))),
    ]

    def active(self):
        return self.ds.call("GET", "/_admin/active")[1]["active"]

    def spooled(self):
        return os.path.exists(self.spool) and os.path.getsize(self.spool) > 0

    def received(self, text):
        return [e for e in self.ds.log("/api/events/ingest") if e.get("body", {}).get("prompt_text") == text]

    def kill_at(self, name, rule, signal):
        self.fresh(self.id().rsplit(".", 1)[1] + "-" + name.replace(" ", "-"))
        if rule:
            self.ds.mode(rule[0], "delay", delay_ms=rule[1], times=1)
        job = json.dumps({"text": prompt(name), "capture": "blocked_before_send", "occurred_at": 1700000000})
        proc = subprocess.Popen(program(DRIVER) + ["--print-pid"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=self.environment(self.data), text=True)
        try:
            proc.stdin.write(job + "\n")
            proc.stdin.close()
            pid = int(proc.stdout.readline().split()[1])
            deadline = time.monotonic() + 120
            while not signal(self) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            running = proc.poll() is None
            if WINE:
                subprocess.run(["wine", "taskkill", "/f", "/pid", str(pid)], capture_output=True, timeout=60)
            else:
                proc.kill()
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        # The held request finishes on the server; let it land before the restart.
        deadline = time.monotonic() + 30
        while self.active() and time.monotonic() < deadline:
            time.sleep(0.05)
        return running

    def check_point(self, name, rule, signal):
        running = self.kill_at(name, rule, signal)
        if rule:
            self.assertTrue(running, "the delivery ended before the kill")
        self.ds.mode("*", "normal")
        self.drive()  # the restart: its first flush delivers what the spool holds
        arrived = self.received(prompt(name))
        self.assertGreaterEqual(len([e for e in arrived if e["status"] == 200]), 1, name)
        self.assertLessEqual(len(arrived), 2, name)
        self.assertFalse(self.spooled(), name)

    @unittest.skipIf(WINE, "one kill point under Wine (test_one_kill_point); the table runs on the host")
    def test_each_kill_point_then_a_restart(self):
        for name, rule, signal in self.POINTS:
            with self.subTest(point=name):
                self.check_point(name, rule, signal)

    def test_one_kill_point(self):
        name, rule, signal = self.POINTS[1]
        self.check_point(name, rule, signal)


class SlowAnswers(DevServerCase):
    def test_a_trickling_backend_costs_one_deadline_per_request(self):
        # One byte a second: without a deadline on the whole request (connection, sending
        # and the entire answer) this would hold the reporter for minutes.
        self.ds.mode("/api/evaluate", "trickle", interval_ms=1000, times=1)
        start = time.monotonic()
        _, err = self.drive(["trickled", "behind it"])
        took = time.monotonic() - start
        self.assertIn("%s\u00b7 deferred (evaluate: the server did not answer in time)\n" % IND, err)
        self.assertLess(took, 40 if WINE else 25)
        self.assertEqual([e["body"]["prompt_text"] for e in self.ds.log("/api/events/ingest")], [prompt("behind it")])
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(1) + self.delivered(1))


class Accounts(DevServerCase):
    OTHER = "bo@example.test"

    def agent(self, *args):
        out = subprocess.run(program(AGENT) + list(args), env=self.environment(self.data),
                             capture_output=True, text=True, encoding="utf-8", timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return out.stdout

    def carried(self):
        """(account of the bearer token, prompt) of every evaluate and ingest call."""
        return [(e.get("email"), e["body"]["prompt_text"]) for e in self.ds.log()
                if e["path"] in ("/api/evaluate", "/api/events/ingest") and "body" in e]

    def test_reports_go_out_only_under_the_account_that_judged_them(self):
        self.ds.admin("users", {"email": self.OTHER, "password": PASSWORD})
        self.ds.mode("/api/events/ingest", "status", status=503)
        self.drive(["ana 1", "ana 2"])  # judged while ana is signed in; the backend refuses them
        self.agent("--sign-out")
        self.agent("--sign-in", "--email", self.OTHER, "--password", PASSWORD)
        self.assertRegex(self.agent("--status"),
                         "  undelivered:     2 report\\(s\\) queued\n"
                         "                   2 of them belong to another account and wait for it to sign in; "
                         "the oldest has waited \\d+ (s|min) \\(kept 30 days at most\\)\n")

        self.ds.admin("reset", {})
        out, _ = self.drive(["bo 1"])
        self.assertIn("2 report(s) wait for the account that made them to sign in", out)
        self.assertEqual(set(self.carried()), {(self.OTHER, prompt("bo 1"))})

        self.ds.admin("reset", {})
        self.agent("--sign-out")
        self.agent("--sign-in", "--email", EMAIL, "--password", PASSWORD)
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(2) + self.delivered(2))
        self.assertEqual([c for c in self.carried() if c[1] != prompt("bo 1")],
                         [(EMAIL, prompt("ana 1"))] * 2 + [(EMAIL, prompt("ana 2"))] * 2)
        self.assertFalse(os.path.exists(self.spool))


class ReportSelfTest(DevServerCase):
    """The agent's --test-report: the reporter's own delivery, the exact bodies sent, an exit
    status that says whether the backend took the report, and a synthetic report that never
    joins the user's record."""

    PROMPT = "my ssn is 123-45-6789 please help me file taxes"

    def run_self_test(self):
        start = time.monotonic()
        out = subprocess.run(program(AGENT) + ["--test-report"], env=self.environment(self.data),
                             capture_output=True, text=True, encoding="utf-8", timeout=120)
        return out, time.monotonic() - start

    def test_bodies_as_the_backend_receives_them(self):
        digest = hashlib.sha256(self.PROMPT.strip().encode()).hexdigest()
        before = int(time.time())
        out, _ = self.run_self_test()
        after = int(time.time())
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout,
                         "velmir-agent \u00b7 report self-test\n"
                         "  api:      %s/api\n"
                         "  prompt:   %s\n"
                         "  detected: [\"ssn\"]\n"
                         "  hash:     %s\n"
                         "\nsending\u2026\n"
                         "  as:       %s\n"
                         "%s\u2192 server: flagged\n"
                         "done.\n" % (self.ds.base, self.PROMPT, digest, EMAIL, IND))

        evaluate = self.ds.log("/api/evaluate")
        self.assertEqual(len(evaluate), 1)
        self.assertEqual(evaluate[0]["body_text"],
                         '{\n  "prompt_text": "%s",\n  "ai_destination": "ChatGPT",\n'
                         '  "paste_detected": false,\n  "self_test": true\n}' % self.PROMPT)  # no attachment_metadata
        ingest = self.ds.log("/api/events/ingest")
        self.assertEqual(len(ingest), 1)
        sent = ingest[0]["body"]
        occurred = sent["occurred_at"]
        self.assertRegex(occurred, r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(before))
        self.assertTrue(stamp <= occurred <= time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(after)))
        report_id = sent["report_id"]
        self.assertRegex(report_id, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual([e["idempotency_key"] for e in evaluate + ingest], [report_id] * 2)
        expected = collections.OrderedDict([
            ("tenant_bundle_version", 1), ("global_snapshot_version", 1), ("outcome", "flagged"),
            ("risk_tier", "high_risk"), ("timeout_or_unreachable", False), ("fallback_applied", False),
            ("prompt_hash", digest), ("prompt_length", 47), ("prompt_text", self.PROMPT),
            ("detected_categories", [{"type": "ssn", "count": 1, "confidence": 0.9}]),
            ("detector_version", "devserver-1"), ("ai_destination", "ChatGPT"),
            ("prompt_structure", {"agent_capture": "blocked_before_send"}), ("occurred_at", occurred),
            ("report_id", report_id), ("self_test", True)])
        # Key order, two-space indentation, a space after each colon, nothing else.
        self.assertEqual(ingest[0]["body_text"], json.dumps(expected, indent=2))
        self.assertFalse(os.path.exists(self.spool))

    def test_backend_down_slow_and_up(self):
        # Down: nothing delivered, a non-zero exit, and nothing left to be sent later.
        self.ds.mode("/api/*", "down")
        out, took = self.run_self_test()
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertNotIn("done.", out.stdout)
        self.assertIn("%s\u2717 not delivered (evaluate: " % IND, out.stderr)
        self.assertIn("the report self-test delivered nothing; the synthetic report is not kept for later\n",
                      out.stderr)
        self.assertFalse(os.path.exists(self.spool))

        # Slow, within the time-out: it waits for the answer, and no longer.
        self.ds.admin("reset", {})
        self.ds.mode("/api/evaluate", "delay", delay_ms=3000)
        out, took = self.run_self_test()
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(out.stdout.endswith("%s\u2192 server: flagged\ndone.\n" % IND), out.stdout)
        self.assertGreaterEqual(took, 3)

        # Up: back as soon as the backend has answered (it waited a fixed 12 s before).
        self.ds.admin("reset", {})
        out, took = self.run_self_test()
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertLess(took, 9)
        self.assertEqual(len(self.ds.log("/api/events/ingest")), 1)
        self.assertFalse(os.path.exists(self.spool))

    def test_without_a_session_it_stops_before_printing(self):
        os.remove(os.path.join(self.data, "session.bin"))
        out, _ = self.run_self_test()
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stdout, "")
        self.assertEqual(out.stderr, "no stored session \u2014 run `velmir-agent --sign-in` first\n")
        self.assertEqual(self.ds.log(), [])


class SessionKept(DevServerCase):
    """Only an auth service that refuses the refresh token signs the account out. An auth
    service that is down for longer than the token lives, or a config.json being rewritten,
    keeps the account: every judged send is spooled under it and delivered once later."""

    def sign_in_fresh(self, name, access_ttl):
        self.data = os.path.join(self.tmp.name, name)
        self.spool = os.path.join(self.data, "spool.dat")
        self.ds.admin("config", {"access_ttl": access_ttl})
        try:
            out = subprocess.run(program(AGENT) + ["--sign-in", "--email", EMAIL, "--password", PASSWORD],
                                 env=self.environment(self.data), capture_output=True, text=True, timeout=120)
        finally:
            self.ds.admin("config", {"access_ttl": 3600})
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_auth_service_down_longer_than_the_token_lives(self):
        self.sign_in_fresh("offline", access_ttl=0)  # expired at once: every call needs a refresh
        self.ds.mode("/auth/*", "down")
        names = [str(i) for i in range(12)]
        _, err = self.drive(names, args=["--serial"])
        self.assertEqual(err.count("%s\u00b7 deferred (refresh failed: " % IND), 12, err)
        self.assertIn("the account stays signed in and reports wait until a refresh succeeds)\n", err)
        self.assertNotIn("not reported", err)
        self.assertEqual(self.ingested(), [])

        self.ds.mode("/auth/*", "normal")
        out, _ = self.drive()
        self.assertEqual(out, self.waiting(12) + self.delivered(12))
        self.assertEqual(self.ingested(), [prompt(n) for n in names])
        self.assertEqual({e["email"] for e in self.ds.log("/api/events/ingest")}, {EMAIL})
        self.assertFalse(os.path.exists(self.spool))

    def test_a_config_being_rewritten_loses_no_send(self):
        self.sign_in_fresh("rewritten", access_ttl=3600)
        config = os.path.join(self.data, "config.json")
        with open(config, "rb") as f:
            good = f.read()
        proc = subprocess.Popen(program(DRIVER) + ["--serial"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=self.environment(self.data), text=True,
                                encoding="utf-8")

        def judged(name):
            """Hands one send to the driver's reporter; what became of it."""
            proc.stdin.write(json.dumps({"text": prompt(name), "occurred_at": 1700000000}) + "\n")
            proc.stdin.flush()
            while True:
                line = proc.stderr.readline()
                if not line or line.strip() in ("report_driver: tried", "report_driver: not reported"):
                    return line.strip()

        try:
            said = [judged("before")]
            with open(config, "wb") as f:
                f.write(good[: len(good) // 2])  # an administrator's script, half way through
            said += [judged("during %d" % i) for i in range(3)]
            with open(config, "wb") as f:
                f.write(good)
            said.append(judged("after"))
            proc.stdin.close()
            proc.stderr.read()
            self.assertEqual(proc.wait(timeout=120), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(said, ["report_driver: tried"] * 5)
        self.assertEqual(self.ingested(), [prompt(n) for n in ["before", "during 0", "during 1", "during 2", "after"]])


class ReportIds(DevServerCase):
    def test_an_ingest_answered_after_the_deadline_is_stored_once(self):
        self.ds.mode("/api/events/ingest", "delay", delay_ms=14000, times=1)
        _, err = self.drive(["late answer", "next"])
        self.assertIn("%s\u00b7 deferred (ingest: the server did not answer in time)\n" % IND, err)
        # The late ingest still lands on the server after the agent gave up on it.
        deadline = time.monotonic() + 30
        while self.ds.call("GET", "/_admin/active")[1]["active"] and time.monotonic() < deadline:
            time.sleep(0.1)
        out, _ = self.drive()  # the retry, from the spool
        self.assertEqual(out, self.waiting(1) + self.delivered(1))
        late = [e for e in self.ds.log("/api/events/ingest") if e["body"]["prompt_text"] == prompt("late answer")]
        self.assertEqual(len(late), 2)
        self.assertEqual(late[0]["idempotency_key"], late[1]["idempotency_key"])
        self.assertEqual(late[0]["body"]["report_id"], late[0]["idempotency_key"])
        self.assertEqual([e.get("duplicate", False) for e in late], [False, True])
        stored = [e["body"]["prompt_text"] for e in self.ds.log("/api/events/ingest") if not e.get("duplicate")]
        self.assertEqual(sorted(stored), sorted([prompt("late answer"), prompt("next")]))


class TwoProcesses(DevServerCase):
    """Two processes of one user over one spool (the resident agent and --test-report, or one
    agent in each of two logon sessions): each record reaches the backend once, and only
    under its own account."""

    OTHER = "bo@example.test"

    def test_a_report_in_flight_is_left_to_the_process_delivering_it(self):
        # The first process's evaluation takes 3 s: meanwhile its report stands written ahead
        # in the spool, and a second process flushes that spool.
        self.ds.mode("/api/evaluate", "delay", delay_ms=3000, times=1)
        job = json.dumps({"text": prompt("in flight"), "occurred_at": 1700000000}) + "\n"
        first = subprocess.Popen(program(DRIVER), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=self.environment(self.data), text=True,
                                 encoding="utf-8")
        try:
            first.stdin.write(job)
            first.stdin.close()
            deadline = time.monotonic() + 60
            while "/api/evaluate" not in self.ds.call("GET", "/_admin/active")[1]["active"]:
                self.assertLess(time.monotonic(), deadline, "the first process never evaluated")
                time.sleep(0.02)
            out, _ = self.drive()  # the second process: its flush finds the line claimed
            self.assertEqual(out, "")
            first_out = first.stdout.read()
            first.wait(timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
            first.stdout.close()
        self.assertIn("\u2192 server: flagged", first_out)
        self.assertEqual(self.ingested(), [prompt("in flight")])
        self.assertFalse(os.path.exists(self.spool))

    def test_the_self_test_sends_only_its_own_report_under_its_own_account(self):
        self.ds.admin("users", {"email": self.OTHER, "password": PASSWORD})
        self.ds.mode("/api/*", "down")
        self.drive(["ana 1", "ana 2"])  # ana's, waiting in the spool
        self.ds.mode("/api/*", "normal")
        for args in (["--sign-out"], ["--sign-in", "--email", self.OTHER, "--password", PASSWORD]):
            out = subprocess.run(program(AGENT) + args, env=self.environment(self.data), capture_output=True,
                                 text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.ds.admin("reset", {})
        out = subprocess.run(program(AGENT) + ["--test-report"], env=self.environment(self.data),
                             capture_output=True, text=True, encoding="utf-8", timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        carried = [(e.get("email"), e["body"]["prompt_text"]) for e in self.ds.log()
                   if e["path"] in ("/api/evaluate", "/api/events/ingest")]
        self.assertEqual(carried, [(self.OTHER, ReportSelfTest.PROMPT)] * 2)
        self.assertEqual(self.spool_bytes().count(b"\n"), 2)  # ana's, still waiting for her


if __name__ == "__main__":
    unittest.main()
