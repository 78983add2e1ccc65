#!/usr/bin/env python3
"""Under Wine the system never tells of a network change, so the plug-in reads the
adapters' addresses every 10 s. In a network namespace of its own, with a Wine server of
its own there (Wine's sockets and adapter list live in its server's processes), the test
runs the stand-in shell with the real plug-in, adds an address to lo once the first
lookup is shown, and a lookup must follow within 15 s.
Run from the bin folder, as root, with the Wine prefix and the X display of scripts/test.sh;
it enters its namespace by itself."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "shell"))
from mouse_test import Shell  # noqa: E402

FIXTURE = HERE.parents[1] / "scripts" / "fixture.py"
ADDRESS = "203.0.113.7"
ADDED = "192.0.2.77/32"  # documentation range, on this namespace's own lo
LOOKUP_WITHIN = 15  # seconds: a poll, the 3 s of quiet, the lookup
INSIDE = "VARNOW_POLL_NAMESPACE"
SKIPPED = 77  # what ctest counts as a skip: no namespace without root


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True)


def private_prefix(folder):
    """A prefix of its own for a server of its own: the registry copied, the rest shared."""
    shared = pathlib.Path(os.environ["WINEPREFIX"])
    prefix = folder / "prefix"
    (prefix / "dosdevices").mkdir(parents=True)
    for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
        shutil.copy2(shared / name, prefix / name)
    (prefix / "drive_c").symlink_to(shared / "drive_c")
    (prefix / "dosdevices" / "c:").symlink_to("../drive_c")
    (prefix / "dosdevices" / "z:").symlink_to("/")
    return prefix


class WinePoll(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="poll_test_"))
        os.environ["WINEPREFIX"] = str(private_prefix(self.folder))
        # The prefix's services start with the first process: not with the shell's output.
        subprocess.run(["wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        self.fixture = subprocess.Popen(
            [sys.executable, str(FIXTURE), ADDRESS, "--seconds", "60"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        os.environ["http_proxy"] = "http://127.0.0.1:%d" % int(self.fixture.stdout.readline())

    def tearDown(self):
        self.fixture.terminate()
        self.fixture.wait()
        self.fixture.stdout.close()
        subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_an_address_added_to_lo_brings_a_lookup(self):
        shell = Shell(self.folder, "[Varnow]\ndebug=1\n", seconds=60)
        try:
            shell.wait_for_log("CM_CLOSET end")
            self.assertNotIn("adapters changed", shell.log())
            ip("addr", "add", ADDED, "dev", "lo")
            added = time.monotonic()
            deadline = added + LOOKUP_WITHIN
            while shell.log().count(": UpdateIP begin") < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            took = time.monotonic() - added
            log = shell.log()
            self.assertEqual(log.count(": UpdateIP begin"), 2,
                             f"no lookup within {LOOKUP_WITHIN} s of the new address:\n{log}")
            self.assertEqual(log.count(": adapters changed\r\n"), 1, log)
            self.assertLess(log.index(": adapters changed"), log.index(": network settled"))
            print(f"the lookup followed the new address after {took:.1f} s")
        finally:
            shell.stop()


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        if os.geteuid() != 0:
            print("skipped: a network namespace of its own needs root")
            sys.exit(SKIPPED)
        # Into a network namespace of our own, with lo up, and back here.
        inner = ("ip link set lo up && exec " + " ".join(
            [sys.executable, str(pathlib.Path(__file__).resolve())]))
        sys.exit(subprocess.run(["unshare", "-n", "sh", "-c", inner],
                                env={**os.environ, INSIDE: "1"}).returncode)
    unittest.main(verbosity=2)
