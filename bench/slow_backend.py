"""The keyboard hook path while the backend answers each request after 20 s, under Wine on
a private X desktop: velmir-hook-bench.exe --backend, against tools/devserver in its delay
mode, with a token from the dev server's password grant. See bench/hook_path_win.cpp.

    python3 bench/slow_backend.py build/win64/bin/velmir-hook-bench.exe [keys per hook]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import Desktop  # noqa: E402
from devserver import DevServer  # noqa: E402

EMAIL, PASSWORD = "bench@example.test", "bench password"


def main(bench_exe, keys):
    with DevServer(users={EMAIL: PASSWORD}) as ds, Desktop() as d:
        token = ds.sign_in(EMAIL, PASSWORD)["access_token"]
        ds.mode("*", "delay", delay_ms=20000)
        p = d.start([bench_exe, str(keys), "--backend", ds.base + "/api"],
                    env={"VELMIR_BENCH_TOKEN": token}, stdout=None, stderr=None)
        try:
            status = p.wait(timeout=900)
        except subprocess.TimeoutExpired:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3000))
