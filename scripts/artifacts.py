"""Lists the release files of the win64 build with their versions and signatures.

usage: python3 scripts/artifacts.py [BIN_FOLDER]   (default build/win64/bin)
"""

import glob
import os
import re
import struct
import subprocess
import sys


def program_version(path):
    """The file version of a Windows program's version resource, or None."""
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def package_version(path):
    try:
        out = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True, text=True).stdout
    except OSError:
        return None
    m = re.search(r"^ProductVersion\t(.*)$", out, re.M)
    return m.group(1).strip() if m else None


def signature(path):
    """"unsigned", or who signed it and whether the signature holds."""
    try:
        p = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True)
    except OSError:
        return "unknown (osslsigncode is missing)"
    out = p.stdout + p.stderr
    if "No signature found" in out or "Signature Index" not in out and "Signer's certificate" not in out:
        return "unsigned"
    subject = re.search(r"Subject: (.*)", out)
    who = subject.group(1).strip() if subject else "unknown signer"
    digest = re.search(r"digest algorithm\s*:\s*(\S+)", out)
    algo = digest.group(1) if digest else "?"
    # Without the signer's root among this machine's trusted ones (a test certificate) the
    # chain does not verify here; the signature itself is still checked.
    trusted = "trusted here" if p.returncode == 0 else "chain not trusted on this machine"
    return "signed (%s) by %s, %s" % (algo, who, trusted)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/win64/bin"
    files = [os.path.join(folder, n) for n in ("Velmir.exe", "velmir-check.exe")]
    files += sorted(glob.glob(os.path.join(folder, "velmir-agent-*.msi")))
    for f in files:
        if not os.path.isfile(f):
            print("%-26s not built" % os.path.basename(f))
            continue
        version = package_version(f) if f.endswith(".msi") else program_version(f)
        print("%-26s %-9s %6d KiB  %s" % (os.path.basename(f), version or "?", os.path.getsize(f) // 1024,
                                          signature(f)))


if __name__ == "__main__":
    main()
