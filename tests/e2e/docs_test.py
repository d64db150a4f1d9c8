"""The commands shown in docs/ print what the pages say they print.

Every fenced block marked `console` in docs/*.md is a transcript: a line starting with "$ "
is a command (run by bash with the built velmir-check first on PATH), the lines after it up
to the next command or the end of the block are its exact output.

usage: docs_test.py BIN_DIR
"""

import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def transcripts(path):
    """(line number, command, expected output) for every command of the page."""
    text = open(path, encoding="utf-8").read()
    for block in re.finditer(r"^```console\n(.*?)^```", text, re.S | re.M):
        first_line = text[:block.start()].count("\n") + 2
        current = None
        for i, line in enumerate(block.group(1).splitlines()):
            if line.startswith("$ "):
                if current:
                    yield current
                current = (first_line + i, line[2:], [])
            elif current:
                current[2].append(line)
        if current:
            yield current


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    passed = failed = 0
    for page in sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        for line_no, command, expected in transcripts(page):
            got = subprocess.run(["bash", "-c", command], env=env, capture_output=True, text=True,
                                 timeout=60)
            where = "%s:%d" % (os.path.relpath(page, ROOT), line_no)
            if got.returncode == 0 and got.stdout.splitlines() == expected:
                passed += 1
            else:
                failed += 1
                print("FAIL %s: %s\n  expected: %r\n  got (status %d): %r %r"
                      % (where, command, expected, got.returncode, got.stdout, got.stderr))
    if passed + failed == 0:
        print("FAIL: no console transcripts found in docs/")
        failed = 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
