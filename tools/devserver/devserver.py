#!/usr/bin/env python3
"""Local stand-in for the organisation's services, for development, demos and tests.

One process, one port, Python standard library only. It serves:

  auth service   POST /auth/v1/token?grant_type=password       {"email","password"}
                 POST /auth/v1/token?grant_type=refresh_token  {"refresh_token"}
                 POST /auth/v1/verify                          {"token_hash","type":"magiclink"}
                 Every auth call needs the header "apikey" equal to --anon-key (else 401).
                 Refresh tokens rotate and are single use: a spent one gets 400, as the
                 hosted service answers. A token_hash is issued by the console form and is
                 single use (a spent or unknown one gets 403).
  web console    GET  /auth/agent?port=PORT&state=STATE   sign-in form for the agent
                 POST /auth/agent                          checks the form; on success sends
                      the browser to http://127.0.0.1:PORT/callback#state=STATE&token_hash=H
                 GET  /login, /my-ai-usage                 small pages
                 GET  /                  the console's front page, with the last coverage
                                         heartbeat of each installation as a table
  backend        POST /api/evaluate                    EvaluateRequest -> EvaluateResponse
                 POST /api/events/ingest               IngestEvent -> 200
                 GET  /api/policy/distribution/effective  the policy envelope
                 POST /api/coverage/heartbeat          heartbeat object -> 200
                 Every backend call needs "Authorization: Bearer <access token>" with a
                 token this server issued and that has not expired (else 401). Bodies that
                 break the agent's documented formats get 422.

Admin interface (same port, never affected by failure modes, not written to the log):

  GET  /_admin/log[?since=N]   the request log: {"entries":[...]} with seq > N
  POST /_admin/mode            set a failure mode for matching paths:
        {"path": "/api/evaluate", "mode": "down"}             close without answering
        {"path": "/api/*", "mode": "status", "status": 503}  answer with that status
        {"path": "*", "mode": "delay", "delay_ms": 1500}      wait, then answer normally
        {"path": "/api/*", "mode": "trickle", "interval_ms": 1000}
                                       answer normally, one byte per interval (status line,
                                       headers and body), until done or the client leaves
        {"path": "/auth/v1/verify", "mode": "normal"}         remove the path's rule
        optional "times": N  applies the rule to the next N matching requests only.
        optional "body_contains": TEXT  matches only requests whose body holds TEXT
        (to fail one report among many, e.g. {"path": "/api/evaluate", "mode": "status",
        "status": 422, "body_contains": "reject me"}).
        "path" is an exact path, a prefix followed by "*", or "*" for every path. The
        first rule whose path matches wins; a new rule for the same path replaces it.
  GET  /_admin/mode            the rules in force: {"rules":[...]}
  GET  /_admin                 this interface's paths and the stored coverage:
                               {"paths": [...], "installations": {...} as below}
  GET  /_admin/coverage        the last heartbeat of each installation: {"installations":
                               {ID: {"coverage" (null when it carried none), "device_name",
                               "email", "received"}}}
  GET  /_admin/active          paths of the requests arriving or being answered now (a
                               delayed one is here from its arrival): {"active":[...]}
  POST /_admin/config          {"access_ttl": SECONDS} changes the lifetime of new tokens
  POST /_admin/users           {"email","password"} adds or replaces a user
  POST /_admin/magiclink       {"email"} -> {"token_hash"} as the console form would issue
  POST /_admin/evaluate        {"response": {...}} answers every evaluate with this body
                               ({"response": null} goes back to the built-in evaluation)
  POST /_admin/policy          {"envelope": {...}} serves this envelope from now on
  GET  /_admin/detectors       the tenant's detectors: a page with a form to change them
                               (or, with "Accept: application/json", {"detectors": [...]})
  POST /_admin/detectors       {"detectors": [...]} (or the page's form) sets the "detectors"
                               of the envelope served from now on; null removes them. The
                               dev backend's evaluation reports their categories too.
  POST /_admin/reset           drops the failure modes, the log, the canned answers and the
                               stored coverage

Request log: one JSON object per request, in arrival order, kept in memory and appended
to --log FILE when given. Keys: "seq", "time" (UTC, ISO 8601), "method", "path", "status"
(the status sent; 0 when the connection was closed without an answer), "mode" (the
failure mode applied, when one was), "email" (the account a grant, verification or bearer
token belonged to, when known), "idempotency_key" (a backend call's Idempotency-Key header),
"duplicate" (true for an ingest whose Idempotency-Key this account's events already hold:
answered 200 and not stored again), "grant_type" (token calls), "error" (why a call was
refused) and, for backend calls, "body" (the JSON body received) and "body_text" (its
text exactly as it arrived, to check the agent's formatting). Passwords, tokens and
token hashes are never logged.

The server listens on 127.0.0.1 only. At start it prints its base URLs and the
environment settings that point Velmir at it, then one line per request to stderr.
"""

import argparse
import datetime
import hmac
import html
import json
import os
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_ANON_KEY = "velmir-devserver-publishable-key"

DEFAULT_ENVELOPE = {
    "presenceIndicatorEnabled": True,
    "tenantBundle": {
        "version": 1,
        "content": {
            "rules": [
                {"type": "unapproved_app", "severity": "warn",
                 "message": "This assistant is not approved by your organisation."}
            ],
            "approved_assistants": ["chatgpt", "claude", "copilot"],
            "prohibited_assistants": [],
        },
    },
}


def utc_now_iso():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def luhn_ok(digits):
    total = 0
    for i, ch in enumerate(reversed(digits)):
        d = ord(ch) - 48
        if i % 2 == 1:
            d *= 2
            if d > 9:
                d -= 9
        total += d
    return total % 10 == 0


SSN_RE = re.compile(r"\b\d{3}-\d{2}-\d{4}\b")
CARD_RE = re.compile(r"\b(?:\d[ -]?){13,19}\b")
KEY_RE = re.compile(r"\b(?:sk-[A-Za-z0-9_-]{20,}|AKIA[0-9A-Z]{16}|ghp_[A-Za-z0-9]{36})\b")


def evaluate_text(text):
    """The dev backend's own evaluation: a few patterns, enough to see reports differ."""
    found = []
    ssn = SSN_RE.findall(text)
    if ssn:
        found.append({"type": "ssn", "count": len(ssn), "confidence": 0.9})
    cards = [m for m in CARD_RE.findall(text)
             if luhn_ok(re.sub(r"[ -]", "", m)) and 13 <= len(re.sub(r"[ -]", "", m)) <= 19]
    if cards:
        found.append({"type": "credit_card", "count": len(cards), "confidence": 0.95})
    keys = KEY_RE.findall(text)
    if keys:
        found.append({"type": "api_key", "count": len(keys), "confidence": 0.8})
    return found


def tenant_findings(text, detectors):
    """The tenant's own detectors, as the dev backend reads them: keywords (folded, whole
    words unless whole_word is false), patterns (Python's re, without validators or nearby
    words) and the iban pack. Close enough to see a report carry the category."""
    found = []
    for d in detectors if isinstance(detectors, list) else []:
        if not isinstance(d, dict) or not isinstance(d.get("category"), str) or d.get("action") not in ("block", "log"):
            continue
        count = 0
        if isinstance(d.get("keywords"), list):
            flags = 0 if d.get("case_sensitive") is True else re.IGNORECASE
            for k in d["keywords"]:
                if isinstance(k, str) and k.strip():
                    pat = re.escape(k.strip())
                    if d.get("whole_word", True) is not False:
                        pat = r"(?<!\w)" + pat + r"(?!\w)"
                    count += len(re.findall(pat, text, flags))
        elif isinstance(d.get("pattern"), str):
            try:
                count = sum(1 for m in re.finditer(d["pattern"], text) if m.group(0))
            except re.error:
                continue
        elif d.get("builtin") == "iban":
            count = sum(1 for m in re.finditer(r"\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]){11,30}\b", text)
                        if iban_ok(m.group(0)))
        if count:
            found.append({"type": d["category"], "count": count, "confidence": 0.9})
    return found


def iban_ok(s):
    s = s.replace(" ", "").upper()
    if not 15 <= len(s) <= 34:
        return False
    digits = "".join(str(int(c, 36)) for c in s[4:] + s[:4])
    return int(digits) % 97 == 1


def envelope_detectors(envelope):
    content = (envelope.get("tenantBundle") or {}).get("content") if isinstance(envelope, dict) else None
    return content.get("detectors") if isinstance(content, dict) else None


class Checks:
    """Type checks for the agent's documented bodies; each returns an error text or None."""

    @staticmethod
    def is_int(v):
        return isinstance(v, int) and not isinstance(v, bool)

    @staticmethod
    def attachments(v):
        if not isinstance(v, list):
            return "attachment_metadata must be a list"
        for a in v:
            if not isinstance(a, dict) or not isinstance(a.get("filename"), str):
                return "each attachment needs a filename"
            if "mime_type" in a and not isinstance(a["mime_type"], str):
                return "mime_type must be a string"
            if "size_bytes" in a and not (Checks.is_int(a["size_bytes"]) and a["size_bytes"] >= 0):
                return "size_bytes must be a non-negative integer"
        return None

    @staticmethod
    def evaluate(b):
        if not isinstance(b, dict):
            return "body must be a JSON object"
        if not isinstance(b.get("prompt_text"), str):
            return "prompt_text must be a string"
        if not isinstance(b.get("ai_destination"), str) or not b["ai_destination"]:
            return "ai_destination is required"
        if not isinstance(b.get("paste_detected"), bool):
            return "paste_detected must be a boolean"
        if "attachment_metadata" in b:
            return Checks.attachments(b["attachment_metadata"])
        return None

    @staticmethod
    def ingest(b):
        if not isinstance(b, dict):
            return "body must be a JSON object"
        for k in ("tenant_bundle_version", "global_snapshot_version"):
            if not Checks.is_int(b.get(k)) or b[k] < 1:
                return k + " must be >= 1"
        for k in ("outcome", "risk_tier", "prompt_text", "detector_version", "ai_destination"):
            if not isinstance(b.get(k), str):
                return k + " must be a string"
        for k in ("timeout_or_unreachable", "fallback_applied"):
            if not isinstance(b.get(k), bool):
                return k + " must be a boolean"
        if not isinstance(b.get("prompt_hash"), str) or not re.fullmatch(r"[0-9a-f]{64}", b["prompt_hash"]):
            return "prompt_hash must be 64 lowercase hexadecimal digits"
        if not Checks.is_int(b.get("prompt_length")) or b["prompt_length"] < 0:
            return "prompt_length must be a non-negative integer"
        if not isinstance(b.get("detected_categories"), list) or not all(
                isinstance(c, dict) and isinstance(c.get("type"), str) for c in b["detected_categories"]):
            return "detected_categories must be a list of objects with a type"
        ps = b.get("prompt_structure")
        if not isinstance(ps, dict) or list(ps.keys()) != ["agent_capture"] or ps["agent_capture"] not in (
                "blocked_before_send", "overridden_by_sender", "submitted", "composer_settled"):
            return "prompt_structure must hold agent_capture with a capture kind"
        if "occurred_at" in b and (not isinstance(b["occurred_at"], str) or not re.fullmatch(
                r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z", b["occurred_at"])):
            return "occurred_at must be a UTC timestamp"
        return None

    @staticmethod
    def heartbeat(b):
        if not isinstance(b, dict):
            return "body must be a JSON object"
        for k in ("browser", "extension_version", "installation_id", "os"):
            if not isinstance(b.get(k), str):
                return k + " must be a string"
        if "device_name" not in b or not (b["device_name"] is None or isinstance(b["device_name"], str)):
            return "device_name must be a string or null"
        if not isinstance(b.get("is_enabled"), bool):
            return "is_enabled must be a boolean"
        if not re.fullmatch(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
                            b["installation_id"]):
            return "installation_id must be a UUID"
        if "coverage" in b and not isinstance(b["coverage"], dict):
            return "coverage must be an object"
        return None


ADMIN_PATHS = ["/_admin/log", "/_admin/mode", "/_admin/coverage", "/_admin/active", "/_admin/config",
               "/_admin/users", "/_admin/magiclink", "/_admin/evaluate", "/_admin/policy", "/_admin/detectors",
               "/_admin/reset"]

# The heartbeat's kinds of surface the agent could not watch, as the table names them.
UNWATCHED_WORDS = [("elevated", "elevated AI app or terminal"), ("browser_tab", "browser tab unreadable"),
                   ("editor_chat", "editor chat panel unreadable"), ("mixed_terminal", "mixed terminal window")]


def coverage_cells(coverage):
    """The table cells (text, not yet escaped) of one installation's last coverage."""
    if not isinstance(coverage, dict):
        return ["(none sent)"] * 4
    total = coverage.get("since_start") if isinstance(coverage.get("since_start"), dict) else {}
    period = coverage.get("last_period") if isinstance(coverage.get("last_period"), dict) else {}

    def figure(d, key):
        v = d.get(key)
        return str(v) if isinstance(v, int) and not isinstance(v, bool) else "?"

    hooks = "re-installed %s, %s s unwatched (last period: %s, %s s)" % (
        figure(total, "hooks_reinstalled"), figure(total, "seconds_unwatched"),
        figure(period, "hooks_reinstalled"), figure(period, "seconds_unwatched"))
    uia = {True: "available", False: "not available"}.get(coverage.get("ui_automation"), "?")
    hung = figure(total, "providers_hung")
    names = total.get("providers_hung_executables")
    if isinstance(names, list) and names:
        uia += "; providers hung %s (%s)" % (hung, ", ".join(str(n) for n in names))
    elif hung not in ("0", "?"):
        uia += "; providers hung " + hung
    seconds = total.get("unwatched_surface_seconds") if isinstance(total.get("unwatched_surface_seconds"), dict) else {}
    unwatched = ", ".join("%s %s s" % (words, figure(seconds, key)) for key, words in UNWATCHED_WORDS
                          if seconds.get(key)) or "none"
    age = coverage.get("oldest_spooled_age_seconds")
    reports = "delivered %s, spooled %s, shed %s" % (
        figure(total, "reports_delivered"), figure(total, "reports_spooled"), figure(total, "reports_shed"))
    if isinstance(age, int) and not isinstance(age, bool):
        reports += "; oldest waiting %d s" % age
    return [hooks, uia, unwatched, reports]


def coverage_table(installations):
    """The console's table of the last coverage per installation; every value escaped."""
    rows = []
    for iid, last in sorted(installations.items()):
        who = "%s — %s (%s), received %s" % (iid, last.get("device_name") or "unnamed device",
                                               last.get("email") or "unknown account", last.get("received"))
        cells = [who] + coverage_cells(last.get("coverage"))
        rows.append("<tr>" + "".join("<td>%s</td>" % html.escape(str(c)) for c in cells) + "</tr>")
    if not rows:
        rows.append("<tr><td colspan=\"5\">no heartbeat received yet</td></tr>")
    return ("<h2>Coverage</h2><table id=\"coverage\"><tr><th>Installation</th><th>Hooks</th>"
            "<th>UI Automation</th><th>Unwatched surfaces</th><th>Reports</th></tr>" + "".join(rows) + "</table>")


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        # Requests answered but not yet in the log: a client that has its answer may read
        # the log at once, so log reads and resets wait for these entries.
        self.unrecorded = 0
        self.settled = threading.Condition(self.lock)
        self.anon_key = args.anon_key
        self.access_ttl = args.access_ttl
        self.users = {}
        self.access = {}    # access token -> (email, expires_at)
        self.refresh = {}   # refresh token -> {"email", "spent"}
        self.hashes = {}    # token_hash -> {"email", "spent"}
        self.rules = []
        self.active = []  # paths of the requests being handled now, in arrival order
        self.log = []
        self.seq = 0
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.canned_evaluate = None
        self.envelope = None
        self.coverage = {}  # installation id -> its last heartbeat's coverage and when
        self.ingested_keys = set()  # (account, Idempotency-Key) of every event stored
        self.policy_file = args.policy
        for entry in args.user or []:
            email, sep, password = entry.partition(":")
            if not sep or not email:
                raise SystemExit("--user needs EMAIL:PASSWORD")
            self.users[email] = password
        if args.users:
            with open(args.users, encoding="utf-8") as f:
                data = json.load(f)
            items = data.items() if isinstance(data, dict) else ((u["email"], u["password"]) for u in data)
            for email, password in items:
                self.users[str(email)] = str(password)

    # --- tokens ------------------------------------------------------------------------
    def check_password(self, email, password):
        with self.lock:
            known = self.users.get(email)
        # Compare in constant time; an unknown user is compared against a dummy.
        return hmac.compare_digest((known if known is not None else "\0unknown").encode(),
                                   password.encode()) and known is not None

    def issue_tokens(self, email):
        with self.lock:
            access = "dev-at-" + secrets.token_urlsafe(32)
            refresh = "dev-rt-" + secrets.token_urlsafe(32)
            expires_at = int(time.time()) + self.access_ttl
            self.access[access] = (email, expires_at)
            self.refresh[refresh] = {"email": email, "spent": False}
            ttl = self.access_ttl
        return {
            "access_token": access,
            "token_type": "bearer",
            "expires_in": ttl,
            "expires_at": expires_at,
            "refresh_token": refresh,
            "user": {"id": "dev-" + email, "email": email, "aud": "authenticated"},
        }

    def spend_refresh(self, token):
        with self.lock:
            entry = self.refresh.get(token)
            if entry is None or entry["spent"]:
                return None, ("already used" if entry else "unknown")
            entry["spent"] = True
            return entry["email"], None

    def issue_hash(self, email):
        with self.lock:
            h = "dev-th-" + secrets.token_hex(24)
            self.hashes[h] = {"email": email, "spent": False}
            return h

    def spend_hash(self, h):
        with self.lock:
            entry = self.hashes.get(h)
            if entry is None or entry["spent"]:
                return None
            entry["spent"] = True
            return entry["email"]

    def bearer_email(self, header):
        if not header or not header.startswith("Bearer "):
            return None
        token = header[len("Bearer "):]
        with self.lock:
            entry = self.access.get(token)
        if entry is None or entry[1] <= time.time():
            return None
        return entry[0]

    # --- failure modes -----------------------------------------------------------------
    @staticmethod
    def matches(rule_path, path):
        if rule_path == "*":
            return True
        if rule_path.endswith("*"):
            return path.startswith(rule_path[:-1])
        return rule_path == path

    def take_mode(self, path, body=b""):
        with self.lock:
            for rule in self.rules:
                wanted = rule.get("body_contains")
                if wanted is not None and wanted.encode("utf-8") not in body:
                    continue
                if self.matches(rule["path"], path):
                    if rule.get("times") is not None:
                        rule["times"] -= 1
                        if rule["times"] <= 0:
                            self.rules.remove(rule)
                    return dict(rule)
        return None

    def set_mode(self, rule):
        with self.lock:
            self.rules = [r for r in self.rules if r["path"] != rule["path"]]
            if rule["mode"] != "normal":
                self.rules.append(rule)

    # --- log ---------------------------------------------------------------------------
    def answering(self):
        with self.lock:
            self.unrecorded += 1

    def answered(self):
        with self.lock:
            self.unrecorded -= 1
            self.settled.notify_all()

    def wait_settled(self):
        """With the lock held: until every answered request is in the log (at most 10 s, so
        that a handler that died between answer and entry cannot hang the admin interface)."""
        self.settled.wait_for(lambda: self.unrecorded == 0, timeout=10)

    def record(self, entry):
        with self.lock:
            self.seq += 1
            entry = {"seq": self.seq, "time": utc_now_iso(), **entry}
            self.log.append(entry)
            if self.log_file:
                self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self.log_file.flush()
        return entry

    def envelope_now(self):
        with self.lock:
            if self.envelope is not None:
                return self.envelope
        if self.policy_file:
            with open(self.policy_file, encoding="utf-8") as f:
                return json.load(f)
        return DEFAULT_ENVELOPE


PAGE_STYLE = """
body{font:16px "Segoe UI",system-ui,sans-serif;margin:0;background:#f6f7f9;color:#1b1e23}
main{max-width:26rem;margin:12vh auto;padding:1.5rem;background:#fff;border-radius:8px;
box-shadow:0 1px 4px rgba(0,0,0,.12)}
label{display:block;margin:.75rem 0 .25rem}input{width:100%;box-sizing:border-box;padding:.5rem}
button{margin-top:1rem;padding:.5rem 1rem}.error{color:#b00020}
"""


class Trickle:
    """A writer that hands the client one byte per interval: a server that answers, but
    so slowly that only a deadline on the whole request ends the wait."""

    def __init__(self, inner, interval_ms):
        self.inner, self.interval = inner, interval_ms / 1000.0

    def write(self, data):
        for i in range(len(data)):
            self.inner.write(data[i:i + 1])
            self.inner.flush()
            time.sleep(self.interval)
        return len(data)

    def flush(self):
        self.inner.flush()

    def __getattr__(self, name):
        return getattr(self.inner, name)


def page(title, body):
    return ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
            + html.escape(title) + "</title><style>" + PAGE_STYLE + "</style></head><body><main>"
            + body + "</main></body></html>")


class Handler(BaseHTTPRequestHandler):
    server_version = "velmir-devserver"
    # Keep-alive, as the hosted services offer it: the agent's client reuses its connection.
    protocol_version = "HTTP/1.1"

    # --- plumbing ----------------------------------------------------------------------
    def setup(self):
        super().setup()
        # Headers and body leave in two writes; without this a kept-alive connection waits
        # for the client's delayed acknowledgement (tens of milliseconds) on every answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.quick_ack()

    def quick_ack(self):
        # Some clients (WinHTTP under Wine) also send a request's headers and body in two
        # writes and wait for the first to be acknowledged; acknowledge at once, not after
        # Linux's delayed-ACK pause. The kernel drops the setting after a while, so it is
        # set again before each request.
        if hasattr(socket, "TCP_QUICKACK"):
            try:
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            except OSError:
                pass

    def handle_one_request(self):
        self.quick_ack()
        super().handle_one_request()

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):  # the request log replaces the default access log
        pass

    def read_body(self):
        # Read once per request: on a kept-alive connection an unread body would be taken
        # for the next request.
        if self._body is None:
            self.quick_ack()
            length = int(self.headers.get("Content-Length") or 0)
            self._body = self.rfile.read(length) if length > 0 else b""
        return self._body

    def read_json(self):
        raw = self.read_body()
        try:
            return json.loads(raw.decode("utf-8")), None
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            return None, "body is not JSON: " + str(e)

    def send(self, status, body, content_type="application/json", extra_headers=()):
        if self._trickle_ms is not None:
            self.wfile = Trickle(self.wfile, self._trickle_ms)
        data = body if isinstance(body, bytes) else (
            body.encode("utf-8") if isinstance(body, str) else json.dumps(body).encode("utf-8"))
        if self._logged and not self._answering:
            self._answering = True
            self.state.answering()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in extra_headers:
            self.send_header(k, v)
        if self.close_connection:
            # The client asked to close (or spoke HTTP/1.0): say so, so that it does not
            # put the connection back in its pool.
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        return status

    def html(self, status, title, body):
        return self.send(status, page(title, body), "text/html; charset=utf-8")

    def finish_entry(self, entry):
        e = self.state.record(entry)
        if self._answering:
            self._answering = False
            self.state.answered()
        if not self.server.quiet:
            sys.stderr.write("%s %s %s%s\n" % (e["method"], e["path"], e["status"],
                                               " [" + e["mode"] + "]" if "mode" in e else ""))
            sys.stderr.flush()

    # --- dispatch ----------------------------------------------------------------------
    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        self._body = None
        self._trickle_ms = None
        self._logged = self._answering = False
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        if path == "/_admin" or path.startswith("/_admin/"):
            return self.admin(method, path, query)
        self._logged = True
        with self.state.lock:
            self.state.active.append(path)
        try:
            self.logged_request(method, path, query)
        finally:
            with self.state.lock:
                self.state.active.remove(path)
            if self._answering:  # the handler failed after answering: no entry will come
                self._answering = False
                self.state.answered()

    def logged_request(self, method, path, query):
        entry = {"method": method, "path": path}
        if path == "/auth/v1/token":
            entry["grant_type"] = (query.get("grant_type") or [""])[0]
        mode = self.state.take_mode(path, self.read_body())
        if mode:
            entry["mode"] = mode["mode"] + (" %s" % mode.get("status", "") if mode["mode"] == "status" else "")
            if mode["mode"] == "delay":
                time.sleep(max(0, int(mode.get("delay_ms", 0))) / 1000.0)
            elif mode["mode"] == "trickle":
                self._trickle_ms = max(1, int(mode.get("interval_ms", 1000)))
                self.close_connection = True  # the stream is not reused after a trickle
            elif mode["mode"] == "down":
                self.read_body()
                entry["status"] = 0
                self.close_connection = True
                self.finish_entry(entry)
                return
            elif mode["mode"] == "status":
                self.read_body()
                code = int(mode.get("status", 503))
                entry["status"] = self.send(code, {"error": "failure mode", "status": code})
                self.finish_entry(entry)
                return
        try:
            entry["status"] = self.route(method, path, query, entry)
        except (BrokenPipeError, ConnectionResetError):
            entry["status"] = 0
            self.close_connection = True
        self.finish_entry(entry)

    def route(self, method, path, query, entry):
        routes = {
            ("POST", "/auth/v1/token"): self.token,
            ("POST", "/auth/v1/verify"): self.verify,
            ("GET", "/auth/agent"): self.agent_form,
            ("POST", "/auth/agent"): self.agent_submit,
            ("GET", "/login"): self.login_page,
            ("GET", "/my-ai-usage"): self.usage_page,
            ("GET", "/"): self.index_page,
            ("POST", "/api/evaluate"): self.evaluate,
            ("POST", "/api/events/ingest"): self.ingest,
            ("GET", "/api/policy/distribution/effective"): self.policy,
            ("POST", "/api/coverage/heartbeat"): self.heartbeat,
        }
        fn = routes.get((method, path))
        if fn is None:
            entry["error"] = "not found"
            return self.send(404, {"error": "not found"})
        return fn(query, entry)

    # --- auth service ------------------------------------------------------------------
    def apikey_ok(self, entry):
        if hmac.compare_digest((self.headers.get("apikey") or "").encode(), self.state.anon_key.encode()):
            return True
        entry["error"] = "invalid apikey"
        return False

    def token(self, query, entry):
        grant = (query.get("grant_type") or [""])[0]
        entry["grant_type"] = grant
        if not self.apikey_ok(entry):
            self.read_body()
            return self.send(401, {"message": "Invalid API key"})
        body, err = self.read_json()
        if err or not isinstance(body, dict):
            entry["error"] = "bad body"
            return self.send(400, {"error": "invalid_request", "error_description": "body must be a JSON object"})
        if grant == "password":
            email, password = body.get("email"), body.get("password")
            if not isinstance(email, str) or not isinstance(password, str):
                entry["error"] = "missing email or password"
                return self.send(400, {"error": "invalid_request", "error_description": "email and password required"})
            entry["email"] = email
            if not self.state.check_password(email, password):
                entry["error"] = "invalid credentials"
                return self.send(400, {"error": "invalid_grant", "error_description": "Invalid login credentials"})
            return self.send(200, self.state.issue_tokens(email))
        if grant == "refresh_token":
            token = body.get("refresh_token")
            if not isinstance(token, str):
                entry["error"] = "missing refresh_token"
                return self.send(400, {"error": "invalid_request", "error_description": "refresh_token required"})
            email, why = self.state.spend_refresh(token)
            if email is None:
                entry["error"] = "refresh token " + why
                return self.send(400, {"error": "invalid_grant",
                                       "error_description": "Invalid Refresh Token: " + why.capitalize()})
            entry["email"] = email
            return self.send(200, self.state.issue_tokens(email))
        entry["error"] = "unsupported grant_type"
        return self.send(400, {"error": "unsupported_grant_type"})

    def verify(self, query, entry):
        if not self.apikey_ok(entry):
            self.read_body()
            return self.send(401, {"message": "Invalid API key"})
        body, err = self.read_json()
        if err or not isinstance(body, dict) or not isinstance(body.get("token_hash"), str):
            entry["error"] = "bad body"
            return self.send(400, {"error": "invalid_request", "error_description": "token_hash required"})
        if body.get("type") != "magiclink":
            entry["error"] = "unsupported type"
            return self.send(400, {"error": "invalid_request", "error_description": "type must be magiclink"})
        email = self.state.spend_hash(body["token_hash"])
        if email is None:
            entry["error"] = "token hash unknown or spent"
            return self.send(403, {"error": "otp_expired", "error_description": "Token has expired or is invalid"})
        entry["email"] = email
        return self.send(200, self.state.issue_tokens(email))

    # --- web console -------------------------------------------------------------------
    @staticmethod
    def agent_params(port, state):
        try:
            p = int(port)
        except (TypeError, ValueError):
            return None
        if not 1 <= p <= 65535 or not state or len(state) > 256:
            return None
        return p, state

    def agent_form(self, query, entry, message=""):
        params = self.agent_params((query.get("port") or [None])[0], (query.get("state") or [None])[0])
        if params is None:
            entry["error"] = "bad port or state"
            return self.html(400, "Velmir console", "<h1>Cannot sign in the agent</h1>"
                             "<p>The link is incomplete. Start signing in again from the Velmir app.</p>")
        port, state = params
        error = "<p class=\"error\" id=\"error\">%s</p>" % html.escape(message) if message else ""
        return self.html(200, "Velmir console — sign in", (
            "<h1>Sign in to Velmir</h1><p>The Velmir agent on this computer asked to sign in.</p>%s"
            "<form id=\"signin\" method=\"post\" action=\"/auth/agent\">"
            "<input type=\"hidden\" name=\"port\" value=\"%d\">"
            "<input type=\"hidden\" name=\"state\" value=\"%s\">"
            "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\">"
            "<label for=\"password\">Password</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\">"
            "<button id=\"sign-in\" type=\"submit\">Sign in</button></form>") % (error, port, html.escape(state, quote=True)))

    def agent_submit(self, query, entry):
        raw = self.read_body().decode("utf-8", "replace")
        form = urllib.parse.parse_qs(raw)
        field = lambda k: (form.get(k) or [""])[0]
        params = self.agent_params(field("port"), field("state"))
        if params is None:
            entry["error"] = "bad port or state"
            return self.html(400, "Velmir console", "<h1>Cannot sign in the agent</h1>")
        email = field("email").strip()
        entry["email"] = email
        if not self.state.check_password(email, field("password")):
            entry["error"] = "invalid credentials"
            return self.agent_form({"port": [str(params[0])], "state": [params[1]]}, entry,
                                   "Wrong e-mail or password.")
        token_hash = self.state.issue_hash(email)
        fragment = urllib.parse.urlencode({"state": params[1], "token_hash": token_hash})
        target = "http://127.0.0.1:%d/callback#%s" % (params[0], fragment)
        return self.send(303, b"", "text/plain", [("Location", target)])

    def index_page(self, query, entry):
        with self.state.lock:
            installations = dict(self.state.coverage)
        return self.html(200, "Velmir console", "<h1>Velmir console (development)</h1>"
                         "<p><a href=\"/login\">Sign in</a> · <a href=\"/my-ai-usage\">My AI usage</a></p>"
                         + coverage_table(installations))

    def login_page(self, query, entry):
        return self.html(200, "Velmir console — sign in", "<h1>Sign in to Velmir</h1>"
                         "<p>This development console signs agents in from their own link; "
                         "start signing in from the Velmir app.</p>")

    def usage_page(self, query, entry):
        with self.state.lock:
            # Each report once, and never the agent's own self-test.
            events = [e for e in self.state.log if e["path"] == "/api/events/ingest" and e.get("status") == 200
                      and not e.get("duplicate") and not e.get("body", {}).get("self_test")]
        rows = "".join("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>" % tuple(
            html.escape(str(x)) for x in (e["time"], e["body"].get("ai_destination"), e["body"].get("outcome"),
                                          e["body"].get("prompt_structure", {}).get("agent_capture")))
            for e in events[-50:])
        return self.html(200, "Velmir — my AI usage", "<h1>My AI usage</h1><table id=\"usage\">"
                         "<tr><th>When</th><th>Destination</th><th>Outcome</th><th>Capture</th></tr>%s</table>" % rows)

    # --- backend -----------------------------------------------------------------------
    def authorised(self, entry):
        email = self.state.bearer_email(self.headers.get("Authorization"))
        if email is None:
            entry["error"] = "missing, unknown or expired bearer token"
            return False
        entry["email"] = email
        return True

    def backend_post(self, entry, check):
        if not self.authorised(entry):
            self.read_body()
            return None, self.send(401, {"error": "unauthorized"})
        body, err = self.read_json()
        if body is not None:
            entry["body"] = body
        if self.headers.get("Idempotency-Key"):
            entry["idempotency_key"] = self.headers.get("Idempotency-Key")
        entry["body_text"] = self.read_body().decode("utf-8", "replace")
        problem = err or check(body)
        if problem:
            entry["error"] = problem
            return None, self.send(422, {"error": problem})
        return body, None

    def evaluate(self, query, entry):
        body, refused = self.backend_post(entry, Checks.evaluate)
        if refused is not None:
            return refused
        with self.state.lock:
            canned = self.state.canned_evaluate
        if canned is not None:
            return self.send(200, canned)
        envelope = self.state.envelope_now()
        version = (envelope.get("tenantBundle") or {}).get("version", 1) if isinstance(envelope, dict) else 1
        found = evaluate_text(body["prompt_text"]) + tenant_findings(body["prompt_text"], envelope_detectors(envelope))
        return self.send(200, {
            "outcome": "flagged" if found else "allowed",
            "risk_tier": "high_risk" if found else "low_risk",
            "policy_ref": "devserver-policy",
            "detected_categories": found,
            "detector_version": "devserver-1",
            "tenant_bundle_version": version if isinstance(version, int) and version >= 1 else 1,
            "global_snapshot_version": 1,
        })

    def ingest(self, query, entry):
        _, refused = self.backend_post(entry, Checks.ingest)
        if refused is not None:
            return refused
        # A retry after a lost answer carries the report's id again: it is answered as the
        # first was, and stored once.
        key = self.headers.get("Idempotency-Key")
        if key:
            with self.state.lock:
                seen = (entry.get("email"), key) in self.state.ingested_keys
                self.state.ingested_keys.add((entry.get("email"), key))
            if seen:
                entry["duplicate"] = True
                return self.send(200, {"accepted": True, "duplicate": True})
        return self.send(200, {"accepted": True})

    def heartbeat(self, query, entry):
        body, refused = self.backend_post(entry, Checks.heartbeat)
        if refused is not None:
            return refused
        with self.state.lock:
            self.state.coverage[body["installation_id"]] = {
                "coverage": body.get("coverage"), "device_name": body["device_name"],
                "email": entry.get("email"), "received": utc_now_iso()}
        return self.send(200, {"ok": True})

    def policy(self, query, entry):
        if not self.authorised(entry):
            return self.send(401, {"error": "unauthorized"})
        try:
            envelope = self.state.envelope_now()
        except (OSError, json.JSONDecodeError) as e:
            entry["error"] = "policy file: " + str(e)
            return self.send(500, {"error": "policy file unreadable"})
        return self.send(200, envelope)

    # --- admin -------------------------------------------------------------------------
    def admin(self, method, path, query):
        st = self.state
        if method == "GET" and path == "/_admin/log":
            since = int((query.get("since") or ["0"])[0])
            with st.lock:
                st.wait_settled()
                entries = [e for e in st.log if e["seq"] > since]
            return self.send(200, {"entries": entries})
        if method == "GET" and path == "/_admin":
            with st.lock:
                return self.send(200, {"paths": ADMIN_PATHS, "installations": dict(st.coverage)})
        if method == "GET" and path == "/_admin/coverage":
            with st.lock:
                return self.send(200, {"installations": dict(st.coverage)})
        if method == "GET" and path == "/_admin/active":
            with st.lock:
                return self.send(200, {"active": list(st.active)})
        if method == "GET" and path == "/_admin/mode":
            with st.lock:
                return self.send(200, {"rules": list(st.rules)})
        if method == "GET" and path == "/_admin/detectors":
            return self.detectors_page()
        if method == "POST" and path == "/_admin/detectors" and \
                (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qs(self.read_body().decode("utf-8", "replace"))
            try:
                detectors = json.loads((form.get("detectors") or ["null"])[0] or "null")
            except json.JSONDecodeError as e:
                return self.detectors_page("not JSON: " + str(e), 400)
            self.set_detectors(detectors)
            return self.send(303, b"", "text/plain", [("Location", "/_admin/detectors")])
        if method != "POST":
            return self.send(404, {"error": "not found"})
        body, err = self.read_json()
        if err or not isinstance(body, dict):
            return self.send(400, {"error": err or "body must be a JSON object"})
        if path == "/_admin/mode":
            mode = body.get("mode")
            if not isinstance(body.get("path"), str) or mode not in ("normal", "down", "status", "delay", "trickle"):
                return self.send(400, {"error": "need path and mode (normal, down, status, delay, trickle)"})
            rule = {"path": body["path"], "mode": mode}
            if mode == "status":
                rule["status"] = int(body.get("status", 503))
            if mode == "delay":
                rule["delay_ms"] = int(body.get("delay_ms", 1000))
            if mode == "trickle":
                rule["interval_ms"] = int(body.get("interval_ms", 1000))
            if isinstance(body.get("body_contains"), str):
                rule["body_contains"] = body["body_contains"]
            if body.get("times") is not None:
                rule["times"] = int(body["times"])
            st.set_mode(rule)
            return self.send(200, {"ok": True, "rule": rule})
        if path == "/_admin/config":
            if "access_ttl" in body:
                with st.lock:
                    st.access_ttl = int(body["access_ttl"])
            return self.send(200, {"ok": True, "access_ttl": st.access_ttl})
        if path == "/_admin/users":
            if not isinstance(body.get("email"), str) or not isinstance(body.get("password"), str):
                return self.send(400, {"error": "need email and password"})
            with st.lock:
                st.users[body["email"]] = body["password"]
            return self.send(200, {"ok": True})
        if path == "/_admin/magiclink":
            if not isinstance(body.get("email"), str):
                return self.send(400, {"error": "need email"})
            return self.send(200, {"token_hash": st.issue_hash(body["email"])})
        if path == "/_admin/evaluate":
            with st.lock:
                st.canned_evaluate = body.get("response")
            return self.send(200, {"ok": True})
        if path == "/_admin/policy":
            with st.lock:
                st.envelope = body.get("envelope")
            return self.send(200, {"ok": True})
        if path == "/_admin/detectors":
            if "detectors" not in body:
                return self.send(400, {"error": "need detectors (an array, or null to remove them)"})
            self.set_detectors(body["detectors"])
            return self.send(200, {"ok": True})
        if path == "/_admin/reset":
            with st.lock:
                st.wait_settled()  # so that no earlier request's entry lands after the reset
                st.rules, st.log, st.canned_evaluate, st.envelope = [], [], None, None
                st.coverage = {}
                st.ingested_keys = set()
            return self.send(200, {"ok": True})
        return self.send(404, {"error": "not found"})


    def set_detectors(self, detectors):
        """The envelope served from now on, with the tenant's "detectors" replaced."""
        envelope = json.loads(json.dumps(self.state.envelope_now()))
        bundle = envelope.setdefault("tenantBundle", {})
        content = bundle.setdefault("content", {})
        if detectors is None:
            content.pop("detectors", None)
        else:
            content["detectors"] = detectors
        bundle["version"] = (bundle.get("version") or 1) + 1 if isinstance(bundle.get("version"), int) else 2
        with self.state.lock:
            self.state.envelope = envelope

    def detectors_page(self, error="", status=200):
        detectors = envelope_detectors(self.state.envelope_now())
        if "application/json" in (self.headers.get("Accept") or ""):
            return self.send(200, {"detectors": detectors})
        current = json.dumps(detectors, indent=2, ensure_ascii=False) if detectors is not None else "null"
        return self.html(status, "Velmir console — detectors", (
            "<h1>Tenant detectors</h1>"
            "<p>The organisation's own detectors, served in the policy's tenant bundle "
            "(docs/deploying.md describes the format). <code>null</code> removes them.</p>"
            + ("<p class=\"error\">%s</p>" % html.escape(error) if error else "")
            + "<form method=\"post\" action=\"/_admin/detectors\">"
            "<textarea name=\"detectors\" rows=\"16\" style=\"width:100%%\">%s</textarea>"
            "<button type=\"submit\">Save</button></form>" % html.escape(current)))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="devserver.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1 (default 0: a free port chosen by the system)")
    parser.add_argument("--anon-key", default=DEFAULT_ANON_KEY,
                        help="the publishable key every auth call must send as \"apikey\" (default %(default)s)")
    parser.add_argument("--user", action="append", metavar="EMAIL:PASSWORD",
                        help="an account that may sign in; repeat for more")
    parser.add_argument("--users", metavar="FILE",
                        help="accounts from a JSON file: {\"email\": \"password\", ...} or "
                             "[{\"email\": ..., \"password\": ...}, ...]")
    parser.add_argument("--access-ttl", type=int, default=3600, metavar="SECONDS",
                        help="lifetime of issued access tokens (default %(default)s); "
                             "below 120 every agent call refreshes")
    parser.add_argument("--policy", metavar="FILE",
                        help="policy envelope to serve, read again on every request "
                             "(default: a built-in envelope approving chatgpt, claude and copilot)")
    parser.add_argument("--log", metavar="FILE", help="append the request log to FILE as JSON lines")
    parser.add_argument("--port-file", metavar="FILE",
                        help="write the port number to FILE once the server listens")
    parser.add_argument("--quiet", action="store_true", help="no per-request lines on stderr")
    args = parser.parse_args(argv)

    state = State(args)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = state
    server.quiet = args.quiet
    port = server.server_address[1]
    base = "http://127.0.0.1:%d" % port
    print("velmir devserver listening on %s" % base)
    print("  auth service   %s/auth/v1" % base)
    print("  web console    %s  (sign-in page %s/auth/agent)" % (base, base))
    print("  backend API    %s/api" % base)
    print("  admin          %s/_admin  (see --help)" % base)
    print("point Velmir at it with:")
    print("  VELMIR_API_BASE=%s/api" % base)
    print("  VELMIR_SUPABASE_URL=%s" % base)
    print("  VELMIR_SUPABASE_ANON_KEY=%s" % args.anon_key)
    print("  VELMIR_CONSOLE_URL=%s" % base)
    print("accounts: %s" % (", ".join(sorted(state.users)) or "none (add with --user EMAIL:PASSWORD)"))
    sys.stdout.flush()
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
