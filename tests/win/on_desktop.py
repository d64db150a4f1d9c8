"""Runs a Windows test program under Wine on a private X desktop and passes its exit status on.

    on_desktop.py program.exe [arguments...]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop  # noqa: E402

with Desktop() as d:
    p = d.start(sys.argv[1:], stdout=None, stderr=None)
    try:
        status = p.wait(timeout=500)
    except subprocess.TimeoutExpired:
        status = 1
sys.exit(status)
