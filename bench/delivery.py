#!/usr/bin/env python3
"""Delivery of a 2,000-record spool to tools/devserver on loopback: reports per second when
the reporter's one HTTP client reuses its connection, and when every request opens a new
one ("Connection: close"), measured side by side, alternating, in one run.

    python3 bench/delivery.py [--runs 5] [--records 2000] [--wine]

Each run first spools the records (the backend unreachable), then times one flush by the
real reporter (report_driver: the agent's queue, thread body, spool and HTTP client). The
time covers the whole flush: reading and decrypting the spool, two backend calls per
report, and the final rewrite. --wine measures the Windows build under Wine as well.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from devserver import DevServer  # noqa: E402

EMAIL, PASSWORD = "bench@example.test", "bench"


def build(wine):
    if wine:
        b = os.path.join(ROOT, "build", "win64", "bin")
        return ["wine", os.path.join(b, "report_driver.exe")], ["wine", os.path.join(b, "Velmir.exe")], True
    b = os.path.join(ROOT, "build", "host", "bin")
    return [os.path.join(b, "report_driver")], [os.path.join(b, "velmir-agent")], False


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--records", type=int, default=2000)
    ap.add_argument("--wine", action="store_true", help="also measure the Windows build under Wine")
    args = ap.parse_args()

    jobs = "".join(json.dumps({"text": "benchmark prompt %d with some words in it" % i}) + "\n"
                   for i in range(args.records))
    tmp = tempfile.mkdtemp(prefix="velmir-bench-")
    results = []
    try:
        with DevServer(users={EMAIL: PASSWORD}) as ds:
            for wine in ([False, True] if args.wine else [False]):
                driver, agent, native = build(wine)
                data = os.path.join(tmp, "wine" if wine else "host")
                env = dict(os.environ)
                env.update(ds.env())
                env["VELMIR_DATA_DIR"] = ("Z:" + data.replace("/", "\\")) if native else data
                env["XDG_CONFIG_HOME"] = os.path.join(tmp, "keys")
                subprocess.run(agent + ["--sign-in", "--email", EMAIL, "--password", PASSWORD],
                               env=env, check=True, capture_output=True)
                unreachable = dict(env, VELMIR_API_BASE="http://127.0.0.1:9/api")
                times = {"reuse": [], "new": []}
                for _ in range(args.runs):
                    for mode in ("reuse", "new"):
                        subprocess.run(driver, input=jobs, env=unreachable, check=True, capture_output=True,
                                       text=True)
                        ds.admin("reset", {})
                        extra = ["--new-connection-per-request"] if mode == "new" else []
                        out = subprocess.run(driver + extra, env=env, check=True, capture_output=True, text=True)
                        if "delivered %d spooled" % args.records not in out.stdout:
                            raise SystemExit("flush did not deliver everything:\n" + out.stdout + out.stderr)
                        ms = int(re.search(r"done in (\d+) ms", out.stderr).group(1))
                        times[mode].append(ms)
                results.append(("Windows build under Wine (WinHTTP)" if wine else "host build (libcurl)", times))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("delivery of a %d-record spool, %d runs each, medians" % (args.records, args.runs))
    for name, times in results:
        reuse, new = statistics.median(times["reuse"]), statistics.median(times["new"])
        print("  %s" % name)
        print("    one connection, reused     %7.0f ms  %7.0f reports/s" % (reuse, args.records * 1000 / reuse))
        print("    new connection per request %7.0f ms  %7.0f reports/s" % (new, args.records * 1000 / new))
        print("    reuse is %.2fx as fast" % (new / reuse))


if __name__ == "__main__":
    main()
