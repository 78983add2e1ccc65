#!/usr/bin/env python3
"""The stand-in shell on a Linux desktop: `kestrune-shell --quit` stops the shell that runs
with the same settings file as Ctrl+C does; scripts/install-desktop.sh installs it for a
user and --uninstall leaves the home as it was; scripts/run.sh ends only what it started.
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from mouse_test import Shell, wait_for, windows_path  # noqa: E402

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
ADDRESS = "203.0.113.7"
RUN_SECONDS = 4
QUIT_GRACE_SECONDS = 2
SCRIPT_SECONDS = 240  # a script may build what is missing first


def quit_shell(ini):
    return subprocess.run(["wine", "kestrune-shell.exe", "--ini", windows_path(ini), "--quit"],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=SCRIPT_SECONDS)


def snapshot(folder):
    """Every file, link and folder below folder, with what a file holds."""
    found = {}
    for path in sorted(folder.rglob("*")):
        name = str(path.relative_to(folder))
        if path.is_symlink():
            found[name] = "-> " + os.readlink(path)
        elif path.is_dir():
            found[name] = "folder"
        else:
            found[name] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


class Desktop(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="desktop_test_"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_quit_stops_the_shell_of_that_settings_file(self):
        shell = Shell(self.folder, "[Varnow]\ndebug=1\n")
        other = self.folder / "other.ini"
        try:
            shell.window()
            shell.wait_for_log("InitGlobalModule End")
            missed = quit_shell(other)
            self.assertEqual(missed.returncode, 1, missed.stdout + missed.stderr)
            self.assertIn("no shell runs with", missed.stderr)
            self.assertIsNone(shell.process.poll())

            done = quit_shell(shell.ini)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("kestrune-shell: 1 shell(s) stopped", done.stdout)
            # --quit waits for the shell to end: all that is left is Wine's own exit.
            shell.process.wait(QUIT_GRACE_SECONDS)
            wait_for(lambda: "kestrune-shell: unloaded" in shell.lines, "the shell's last line")
            ending = shell.lines[shell.lines.index("kestrune-shell: stop requested"):]
            self.assertEqual(ending[-2:], ["kestrune-shell: stopped", "kestrune-shell: unloaded"])
        finally:
            shell.stop()

    def test_install_and_uninstall_leave_the_home_as_it_was(self):
        home = self.folder / "home"
        (home / ".local" / "bin").mkdir(parents=True)
        (home / ".local" / "bin" / "tool").write_text("#!/bin/sh\n")
        (home / ".profile").write_text("# the user's own\n")
        before = snapshot(home)
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("XDG_")}
        environment["HOME"] = str(home)

        def script(*arguments):
            result = subprocess.run([str(SCRIPTS / "install-desktop.sh"), *arguments],
                                    env=environment, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=SCRIPT_SECONDS)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        script()
        command = home / ".local" / "bin" / "kestrune-shell"
        self.assertTrue(os.access(command, os.X_OK))
        for program in ("kestrune-shell.exe", "KestruneEx.dll", "starter.dll", "Varnow.plg",
                        "xdesktop.py"):
            self.assertTrue((home / ".local" / "share" / "varnow" / program).is_file(), program)
        launcher = (home / ".local" / "share" / "applications" / "varnow.desktop").read_text()
        autostart = (home / ".config" / "autostart" / "varnow.desktop").read_text()
        for entry in (launcher, autostart):
            self.assertIn(f'Exec="{command}"\n', entry)
        self.assertIn(f'Exec="{command}" --quit\n', launcher)
        self.assertIn("X-GNOME-Autostart-enabled=true\n", autostart)

        # The installed command runs the installed shell and plug-in (in the tests' prefix,
        # which is made already; Wine's caches go elsewhere).
        run = subprocess.run([str(command), "--info"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=SCRIPT_SECONDS,
                             env={**environment, "VARNOW_WINEPREFIX": os.environ["WINEPREFIX"],
                                  "XDG_CACHE_HOME": str(self.folder / "cache")})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Name: Varnow", run.stdout)
        self.assertIn(str(home / ".local" / "share" / "varnow" / "Varnow.plg").replace("/", "\\"),
                      run.stdout)

        script("--uninstall")
        self.assertEqual(snapshot(home), before)

    def test_run_script_leaves_a_program_that_ran_before_it(self):
        """Its clean-up ends what it started: a shell started by hand in the same prefix
        goes on, and stops as it should."""
        shell = Shell(self.folder, "[Varnow]\n")
        run_ini = self.folder / "run.ini"
        settings = b"[Varnow]\r\ndebug=1\r\nText Area=0,0,220,40\r\n"
        run_ini.write_bytes(settings)
        try:
            shell.window()
            run = subprocess.run(
                [str(SCRIPTS / "run.sh"), "--fixture", ADDRESS, "--seconds", str(RUN_SECONDS),
                 "--ini", str(run_ini), "--method", "2"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=SCRIPT_SECONDS)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertEqual(run.stdout.splitlines()[-1], f'Varnow showed the address "{ADDRESS}"',
                             run.stdout + run.stderr)
            # --method held for that run alone.
            self.assertEqual(run_ini.read_bytes(), settings)
            time.sleep(1)
            self.assertIsNone(shell.process.poll(), "the run script ended the shell")
            self.assertEqual(quit_shell(shell.ini).returncode, 0)
            wait_for(lambda: "kestrune-shell: unloaded" in shell.lines, "the shell's last line")
        finally:
            shell.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
