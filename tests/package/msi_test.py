"""The per-user MSI under Wine: install over a self-installed copy with its agent running,
upgrade from an older package, removal. Runs on a private X desktop (the agent's windows).

The package installs into the Wine prefix's own profile (Windows Installer takes the
folders from the shell, not from the environment); the data directory is a scratch folder
through VELMIR_DATA_DIR, which msiexec hands on to its custom actions and the agent.

usage: msi_test.py  (VELMIR_MSI the built package, VELMIR_EXE the Velmir.exe in it,
VELMIR_WXS and VELMIR_ACTIONS_DLL to build an older package, VELMIR_STANDIN the stand-in
app, whose --post-to-class finds the agent's tray window)
"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, post_to_class, wait_for, windows_path  # noqa: E402
from window_protocol import PROTOCOL  # noqa: E402

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
OWN_ENTRY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmir"
MARKER_KEY = r"HKCU\Software\Velmir"
UNINSTALL_ROOTS = (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                   r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall")

passes = failures = 0


def check(what, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
    else:
        failures += 1
        print("FAIL: %s %s" % (what, detail))


def older_program(exe, path, version=(0, 1, 0, 0)):
    """A copy of the program whose version resource says an older version."""
    data = bytearray(open(exe, "rb").read())
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    assert at > 0, "no VS_FIXEDFILEINFO in " + exe
    ms, ls = (version[0] << 16) | version[1], (version[2] << 16) | version[3]
    struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
    with open(path, "wb") as f:
        f.write(data)


def product_code(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("ProductCode\t"):
            return line.split("\t", 1)[1].strip()
    raise RuntimeError("no ProductCode in " + msi)


class Scenario:
    def __init__(self, desktop, standin, tmp):
        self.d = desktop
        self.standin = standin
        self.data = os.path.join(tmp, "data")
        os.makedirs(self.data)
        self.env = {
            "VELMIR_DATA_DIR": windows_path(self.data),
            # Shortcuts must not become menu entries of the Linux desktop.
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
        }
        for name in ("VELMIR_NO_INSTALL", "VELMIR_API_BASE"):
            os.environ.pop(name, None)
        users = os.path.join(self.d.env()["WINEPREFIX"], "drive_c", "users")
        profile = [p for p in glob.glob(os.path.join(users, "*")) if os.path.basename(p) != "Public"
                   and os.path.isdir(os.path.join(p, "AppData", "Local"))]
        assert len(profile) == 1, profile
        self.profile = profile[0]
        self.folder = os.path.join(self.profile, "AppData", "Local", "Programs", "Velmir")
        self.installed = os.path.join(self.folder, "Velmir.exe")

    @staticmethod
    def c_path(path):
        """A path inside the prefix as Windows names it (C:\\...), not through drive Z:."""
        return "C:" + path.split("drive_c", 1)[1].replace("/", "\\")

    def run(self, argv, timeout=180):
        """Runs a Windows program to its end. Its output is not read: an agent that a custom
        action starts inherits Wine's standard streams and would hold a pipe open."""
        p = self.d.start(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return p.wait(timeout=timeout)
        finally:
            self.d.stop(p)

    def query(self, *args):
        p = self.d.start(["reg", "query"] + list(args), env=self.env)
        try:
            out, _ = p.communicate(timeout=60)
        finally:
            self.d.stop(p)
        return p.returncode, out

    def msiexec(self, *args):
        return self.run(["msiexec"] + list(args))

    def entries(self):
        """Add/Remove Programs entries named Velmir, in either hive: {key: {value: data}}."""
        found = {}
        for root in UNINSTALL_ROOTS:
            rc, out = self.query(root, "/s")
            key = None
            for line in out.splitlines():
                if line.startswith("HKEY_"):
                    key = line.strip()
                    found.setdefault(key, {})
                    continue
                parts = line.strip().split(None, 2)
                if key and len(parts) == 3 and parts[1].startswith("REG_"):
                    found[key][parts[0]] = parts[2]
        return {k: v for k, v in found.items() if v.get("DisplayName") == "Velmir"}

    def value(self, key, name):
        rc, out = self.query(key, "/v", name)
        if rc != 0:
            return None
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2]
        return None

    def shortcuts(self):
        return sorted(glob.glob(os.path.join(self.profile, "AppData", "Roaming", "Microsoft", "Windows",
                                             "Start Menu", "Programs", "Velmir.lnk"))
                      + glob.glob(os.path.join(self.profile, "Desktop", "Velmir.lnk")))

    def tray(self):
        return post_to_class(self.d, self.standin, PROTOCOL.kTrayClass, 0)  # WM_NULL

    def agents(self):
        """Linux ids of the Wine processes running the installed program."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if b"programs\\velmir\\velmir.exe" in f.read().lower():
                            found.append(int(entry))
                except OSError:
                    pass
        return found

    def wait_agent(self, what):
        try:
            wait_for(lambda: self.agents() and self.tray(), timeout=60, what=what)
            return True
        except Exception:  # noqa: BLE001
            return False

    def clean(self, msi):
        """Whatever an earlier, broken run may have left in the prefix."""
        while self.tray():
            post_to_class(self.d, self.standin, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit)
            wait_for(lambda: not self.tray(), timeout=20, what="a left-over agent to quit")
        self.msiexec("/x", windows_path(msi), "/qn")
        # A package of an earlier build has another product code: removed by that code.
        for key in self.entries():
            code = key.rsplit("\\", 1)[-1]
            if code.startswith("{"):
                self.msiexec("/x", code, "/qn")
        for key in (OWN_ENTRY, MARKER_KEY):
            self.run(["reg", "delete", key, "/f"])
        self.run(["reg", "delete", RUN_KEY, "/v", "VelmirAgent", "/f"])
        shutil.rmtree(self.folder, ignore_errors=True)
        for link in self.shortcuts():
            os.remove(link)


def scenario(s, exe, old_msi, new_msi):
    s.clean(new_msi)
    # A self-installed copy with its own entry, and its agent running.
    check("--install", s.run([old_msi + ".exe", "--install"]) == 0)
    check("the self-install writes its own entry", s.value(OWN_ENTRY, "DisplayName") == "Velmir")
    agent = s.d.start([s.c_path(s.installed)], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("the self-installed agent runs", s.wait_agent("the self-installed agent"))

    # The older package over it.
    check("msiexec /i (older package) exits 0", s.msiexec("/i", windows_path(old_msi), "/qn") == 0)
    try:
        agent.wait(timeout=30)
        check("the install stopped the running agent", True)
    except subprocess.TimeoutExpired:
        check("the install stopped the running agent", False)
    s.d.stop(agent)
    old_bytes = open(old_msi + ".exe", "rb").read()
    check("the program is installed", os.path.isfile(s.installed) and open(s.installed, "rb").read() == old_bytes)
    check("nothing else in the folder", os.listdir(s.folder) == ["Velmir.exe"], os.listdir(s.folder))
    check("the Run value holds the quoted program",
          s.value(RUN_KEY, "VelmirAgent") == '"%s"' % s.c_path(s.installed),
          s.value(RUN_KEY, "VelmirAgent"))
    check("two shortcuts", len(s.shortcuts()) == 2, s.shortcuts())
    entries = s.entries()
    check("one entry, the package's", len(entries) == 1 and OWN_ENTRY.split("\\")[-1] not in
          [k.rsplit("\\", 1)[-1] for k in entries], entries)
    check("the entry shows the older version", [e.get("DisplayVersion") for e in entries.values()] == ["0.1.0"],
          entries)
    check("and where the program is", [e.get("InstallLocation", "").rstrip("\\") for e in entries.values()]
          == [s.c_path(s.folder)], entries)
    check("the package's marker", s.value(MARKER_KEY, "ProductCode") == product_code(old_msi))
    check("the installed agent was started", s.wait_agent("the package to start the agent"))
    before = set(s.agents())

    # The newer package replaces it in place.
    check("msiexec /i (newer package) exits 0", s.msiexec("/i", windows_path(new_msi), "/qn") == 0)
    check("the upgrade replaced the program",
          os.path.isfile(s.installed) and open(s.installed, "rb").read() == open(exe, "rb").read())
    entries = s.entries()
    check("still one entry, with the newer version",
          [e.get("DisplayVersion") for e in entries.values()] == ["0.2.0"], entries)
    check("the marker names the newer package", s.value(MARKER_KEY, "ProductCode") == product_code(new_msi))
    check("the Run value stays", s.value(RUN_KEY, "VelmirAgent") is not None)
    check("two shortcuts after the upgrade", len(s.shortcuts()) == 2, s.shortcuts())
    check("the upgrade started the new agent", s.wait_agent("the upgraded agent"))
    check("and stopped the old one", not (before & set(s.agents())), (before, s.agents()))

    # An older package over the newer one is refused and changes nothing.
    check("msiexec /i of the older package again fails", s.msiexec("/i", windows_path(old_msi), "/qn") != 0)
    check("the newer program stays", open(s.installed, "rb").read() == open(exe, "rb").read())
    check("and its entry", [e.get("DisplayVersion") for e in s.entries().values()] == ["0.2.0"], s.entries())

    # The program's own install over the package's adds no second entry.
    check("--install over the package", s.run([exe, "--install"]) == 0)
    check("adds no entry of its own", s.value(OWN_ENTRY, "DisplayName") is None and len(s.entries()) == 1,
          s.entries())
    s.d.start([s.c_path(s.installed)], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check("the agent runs again", s.wait_agent("the agent to start again"))

    # Removal: as --uninstall, config.json stays.
    for name in ("session.bin", "spool.dat", "installation_id", "config.json"):
        with open(os.path.join(s.data, name), "w") as f:
            f.write("x")
    running = s.agents()
    check("msiexec /x exits 0", s.msiexec("/x", windows_path(new_msi), "/qn") == 0)
    check("the removal stopped the agent", running and not s.agents() and not s.tray(), (running, s.agents()))
    check("the program folder is gone", not os.path.exists(s.folder))
    check("the Run value is gone", s.value(RUN_KEY, "VelmirAgent") is None)
    check("the shortcuts are gone", s.shortcuts() == [], s.shortcuts())
    check("no entry is left", s.entries() == {}, s.entries())
    check("the marker is gone", s.value(MARKER_KEY, "ProductCode") is None)
    left = sorted(os.listdir(s.data))
    check("session, spool and installation id deleted, config.json kept", left == ["config.json"], left)


def main():
    exe, msi = os.environ["VELMIR_EXE"], os.environ["VELMIR_MSI"]
    tmp = tempfile.mkdtemp(prefix="velmir-msi-")
    try:
        old_msi = os.path.join(tmp, "velmir-agent-0.1.0.msi")
        older_program(exe, old_msi + ".exe")
        shutil.copyfile(os.environ["VELMIR_ACTIONS_DLL"], os.path.join(tmp, "actions.dll"))
        shutil.copyfile(os.environ["VELMIR_ICON"], os.path.join(tmp, "velmir.ico"))
        # wixl takes the files by names relative to where it runs.
        subprocess.run(["wixl", "-a", "x64", "-D", "Version=0.1.0", "-D", "AgentExe=" + os.path.basename(old_msi) + ".exe",
                        "-D", "ActionsDll=actions.dll", "-D", "IconFile=velmir.ico", "-o", old_msi, os.environ["VELMIR_WXS"]], check=True, cwd=tmp)
        with Desktop() as d:
            s = Scenario(d, os.environ["VELMIR_STANDIN"], tmp)
            try:
                scenario(s, exe, old_msi, msi)
            finally:
                s.clean(msi)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (passes, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
