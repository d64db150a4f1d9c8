"""Install, autostart and uninstall of Velmir.exe under Wine, on a private X desktop.

The user's local application data folder is "<tmp>/Ana Maria" (a blank in its name) and a
sibling folder "<tmp>/Ana" holds a file: a removal command that split the path at the
blank would delete the sibling and keep ours.

usage: install_test.py  (VELMIR_EXE names the built Velmir.exe, VELMIR_STANDIN the stand-in
AI app, whose --post-to-class finds the running agent's tray window)
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import Desktop, post_to_class, wait_for, windows_path  # noqa: E402
from window_protocol import PROTOCOL  # noqa: E402

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmir"

passes = failures = 0


def check(what, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
    else:
        failures += 1
        print("FAIL: %s %s" % (what, detail))


class Scenario:
    def __init__(self, desktop, exe, standin, tmp):
        self.d = desktop
        self.standin = standin
        self.tmp = tmp
        self.local = os.path.join(tmp, "Ana Maria")
        self.sibling = os.path.join(tmp, "Ana")
        self.folder = os.path.join(self.local, "Programs", "Velmir")
        self.installed = os.path.join(self.folder, "Velmir.exe")
        self.data = os.path.join(tmp, "data")
        self.download = os.path.join(tmp, "Downloads", "Velmir.exe")
        for d in (self.local, self.sibling, self.data, os.path.dirname(self.download)):
            os.makedirs(d, exist_ok=True)
        shutil.copyfile(exe, self.download)
        with open(os.path.join(self.sibling, "keep.txt"), "w") as f:
            f.write("not ours")
        self.env = {
            "VELMIR_DATA_DIR": windows_path(self.data),
            # Shortcuts must not become menu entries of the Linux desktop.
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
        }
        for name in ("VELMIR_NO_INSTALL", "VELMIR_API_BASE"):
            os.environ.pop(name, None)

    def velmir(self, exe, *args):
        """The command line that starts a Velmir.exe with the scenario's LOCALAPPDATA and user.
        Wine sets these from the prefix's registry in every process it starts from Linux,
        whatever the environment says; a Windows parent's environment is kept, so a batch
        file sets it and starts the program."""
        bat = os.path.join(self.tmp, "velmir-%d.bat" % len(os.listdir(self.tmp)))
        with open(bat, "w", newline="\r\n") as f:
            f.write('@set "LOCALAPPDATA=%s"\n' % windows_path(self.local))
            f.write('@set "USERDOMAIN=CORP"\n@set "USERNAME=ana"\n')
            f.write('@"%s" %%*\n' % windows_path(exe))
            f.write("@exit /b %ERRORLEVEL%\n")
        return ["cmd", "/c", windows_path(bat)] + list(args)

    def run(self, argv, timeout=120):
        """Runs a Windows program to its end: (status, stdout, stderr)."""
        p = self.d.start(argv, env=self.env)
        try:
            out, err = p.communicate(timeout=timeout)
        finally:
            self.d.stop(p)
        return p.returncode, out, err

    def tray_window(self):
        """Whether an agent's tray window exists in the scenario's Wine session."""
        return post_to_class(self.d, self.standin, PROTOCOL.kTrayClass, 0)  # WM_NULL

    def reg_query(self, *args):
        return self.run(["reg", "query"] + list(args))

    def shortcuts(self):
        prefix = self.d.env()["WINEPREFIX"]
        users = os.path.join(prefix, "drive_c", "users")
        return (glob.glob(os.path.join(users, "*", "AppData", "Roaming", "Microsoft", "Windows",
                                       "Start Menu", "Programs", "Velmir.lnk"))
                + glob.glob(os.path.join(users, "*", "Desktop", "Velmir.lnk")))

    def plant_data(self):
        for name in ("session.bin", "spool.dat", "installation_id", "config.json"):
            with open(os.path.join(self.data, name), "w") as f:
                f.write("x")

    def clean(self):
        """Whatever an earlier, broken run may have left in the prefix."""
        self.run(["reg", "delete", RUN_KEY, "/v", "VelmirAgent", "/f"])
        self.run(["reg", "delete", UNINSTALL_KEY, "/f"])
        for link in self.shortcuts():
            os.remove(link)


def install_and_uninstall(s):
    s.clean()
    rc, out, err = s.run(s.velmir(s.download, "--install"))
    check("--install exits 0", rc == 0, err)
    check("--install names the installed file", out == "installed: %s\n" % windows_path(s.installed), repr(out))
    check("the program is copied", os.path.isfile(s.installed)
          and open(s.installed, "rb").read() == open(s.download, "rb").read())
    check("nothing but the program in the folder", os.listdir(s.folder) == ["Velmir.exe"], os.listdir(s.folder))

    rc, out, _ = s.reg_query(RUN_KEY, "/v", "VelmirAgent")
    check("Run value holds the quoted installed file",
          rc == 0 and '"%s"' % windows_path(s.installed) in out, out)
    rc, out, _ = s.reg_query(UNINSTALL_KEY)
    size_kib = os.path.getsize(s.installed) // 1024
    expected = {
        "DisplayName": "Velmir", "DisplayIcon": windows_path(s.installed), "DisplayVersion": "0.2.0",
        "Publisher": "Velmir", "InstallLocation": windows_path(s.folder),
        "UninstallString": '"%s" --uninstall' % windows_path(s.installed),
        "NoModify": "0x1", "NoRepair": "0x1", "EstimatedSize": hex(size_kib),
    }
    values = {}
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    check("uninstall entry values", rc == 0 and values == expected, "%r" % values)
    check("two shortcuts", len(s.shortcuts()) == 2, s.shortcuts())

    # Uninstall: the message box stays until the test dismisses it.
    s.plant_data()
    p = s.d.start(s.velmir(s.installed, "--uninstall"), env=s.env)
    box = s.d.wait_window("^Velmir$", timeout=60)
    rc, _, _ = s.reg_query(RUN_KEY, "/v", "VelmirAgent")
    check("Run value removed", rc != 0)
    rc, _, _ = s.reg_query(UNINSTALL_KEY)
    check("uninstall entry removed", rc != 0)
    check("shortcuts removed", s.shortcuts() == [], s.shortcuts())
    left = sorted(os.listdir(s.data))
    check("session, spool and installation id deleted, config.json kept", left == ["config.json"], left)
    check("the folder waits while the message is open", os.path.isdir(s.folder))
    s.d.activate(box)
    s.d.key("Return")
    p.wait(timeout=30)
    check("--uninstall exits 0 once the message is dismissed", p.returncode == 0, p.returncode)
    s.d.stop(p)
    started = time.monotonic()
    try:
        wait_for(lambda: not os.path.exists(s.folder), timeout=20, what="the installation folder to go")
        gone_after = time.monotonic() - started
        check("installation folder removed about two seconds later (%.1f s)" % gone_after, gone_after >= 1.0)
    except Exception as e:  # noqa: BLE001
        check("installation folder removed", False, str(e))
    check("the Programs folder above it stays", os.path.isdir(os.path.dirname(s.folder)))
    check("the sibling folder is untouched",
          open(os.path.join(s.sibling, "keep.txt")).read() == "not ours")


def processes_running(windows_exe):
    """Linux ids of the Wine processes whose command line names the program."""
    found = []
    needle = windows_exe.lower().encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if needle in f.read().replace(b"\0", b" ").lower():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def self_install(s):
    """A downloaded copy started with no arguments installs itself and starts the
    installed copy; nothing to tell, so no message box."""
    s.clean()
    # Under Wine every process started from a Wine process inherits the Linux standard
    # streams, so the started copy would hold pipes open: nothing is read here.
    p = s.d.start(s.velmir(s.download), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rc = p.wait(timeout=120)
    s.d.stop(p)
    check("a no-argument start of a download ends at once", rc == 0, rc)
    check("it installed itself", os.path.isfile(s.installed))
    rc, out, _ = s.reg_query(RUN_KEY, "/v", "VelmirAgent")
    check("with the Run value", rc == 0 and windows_path(s.installed) in out, out)
    check("and no message box", s.d.find_windows("^Velmir$") == [])
    try:
        wait_for(lambda: s.tray_window(), timeout=60, what="the installed copy's agent")
        check("the started copy runs the agent", True)
    except Exception as e:  # noqa: BLE001
        check("the started copy runs the agent", False, str(e))

    # --install asks the running agent to quit and replaces the program under it.
    started = time.monotonic()
    rc, out, err = s.run(s.velmir(s.download, "--install"))
    took = time.monotonic() - started
    check("--install over a running agent exits 0 (%.1f s)" % took, rc == 0 and took < 30, err)
    check("the running agent ended", not processes_running(windows_path(s.installed)) and not s.tray_window(),
          processes_running(windows_path(s.installed)))

    # --uninstall stops the agent started again from the installed copy.
    agent = s.d.start(s.velmir(s.installed), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: s.tray_window(), timeout=60, what="the installed agent to start again")
    p = s.d.start(s.velmir(s.installed, "--uninstall"), env=s.env)
    box = s.d.wait_window("^Velmir$", timeout=60)
    check("--uninstall ended the running agent", agent.wait(timeout=15) == 0 and not s.tray_window(),
          agent.returncode)
    s.d.stop(agent)
    s.d.activate(box)
    s.d.key("Return")
    p.wait(timeout=30)
    s.d.stop(p)
    wait_for(lambda: not os.path.exists(s.folder), timeout=20, what="the installation folder to go")

    # An unattended removal (Intune, Configuration Manager) clicks nothing: --quiet shows no
    # message box (a box would hold the run past its time-out) and the status says the rest.
    rc, out, err = s.run(s.velmir(s.download, "--uninstall", "--quiet"), timeout=60)
    check("--uninstall --quiet with nothing left: status 0 and no message box",
          rc == 0 and out == "removed. the program folder goes a few seconds after this command ends.\n",
          "%r %r %r" % (rc, out, err))


def autostart(s):
    s.clean()
    rc, out, err = s.run(s.velmir(s.download, "--install-autostart"))
    check("--install-autostart", rc == 0 and out == "installed. the agent will start when CORP\\ana logs in.\n"
          '  "%s"\n' % windows_path(s.download), repr(out) + err)
    rc, out, _ = s.reg_query(RUN_KEY, "/v", "VelmirAgent")
    check("--install-autostart writes the Run value", rc == 0 and windows_path(s.download) in out, out)
    rc, out, err = s.run(s.velmir(s.download, "--uninstall-autostart"))
    check("--uninstall-autostart", rc == 0 and out == "removed. the agent will no longer start at login.\n"
          and err == "", repr(out) + repr(err))
    rc, out, err = s.run(s.velmir(s.download, "--uninstall-autostart"))
    check("a second --uninstall-autostart fails with reg.exe's message",
          rc == 1 and out == "" and err.startswith("could not remove autostart: ")
          and len(err.strip()) > len("could not remove autostart:"), repr(err))


def main():
    exe = os.environ["VELMIR_EXE"]
    tmp = tempfile.mkdtemp(prefix="velmir-install-")
    try:
        with Desktop() as d:
            s = Scenario(d, exe, os.environ["VELMIR_STANDIN"], tmp)
            install_and_uninstall(s)
            self_install(s)
            autostart(s)
            s.clean()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (passes, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
