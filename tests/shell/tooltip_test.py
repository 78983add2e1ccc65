#!/usr/bin/env python3
"""The window's tooltip as a person meets it: the real X pointer comes to rest on the window
of the stand-in shell running the real plug-in, once after a lookup that found the address
and once after one that failed. Each time the screen around the window is taken before
and while the pointer rests there, and the tooltip must have changed a good part of it;
the second pictures stay in the bin folder (tooltip-success.png, tooltip-failure.png) to
be looked at. With "Notify On Change" on, a "Refresh" from the menu that finds another
address shows a balloon at the window (balloon-change.png).
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import xdesktop  # noqa: E402
from mouse_test import Shell  # noqa: E402

FIXTURE = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "fixture.py"
ADDRESS = "203.0.113.7"
NEW_ADDRESS = "198.51.100.23"
BALLOON_AREA = (-40, 0, 560, 130)  # from the window's corner: the balloon hangs below it
CORNER = (200, 200)
REST = (20, 12)  # where the pointer rests, from the window's corner
AREA = (560, 160)  # the picture: the window and what shows below and beside it
MENU_SECONDS = 0.5  # for the menu to take the keyboard
TOOLTIP_SECONDS = 2  # the tooltip's own wait before it shows, and some
TOOLTIP_PIXELS = 2000  # a small tooltip of two lines has more than ten times as many
DEAD_PORT = 1  # nothing listens there: every fetch fails at once


def screen_area(path, x, y, width, height):
    """The screen around (x, y) as a PNG at path, and its pixels as RGB bytes."""
    display = os.environ["DISPLAY"]
    subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                    f"{width}x{height}+{x}+{y}", "+repage", str(path)], check=True)
    return subprocess.run(["convert", str(path), "rgb:-"], check=True,
                          capture_output=True).stdout


def changed_pixels(before, after):
    return sum(1 for at in range(0, len(before), 3) if before[at:at + 3] != after[at:at + 3])


class Tooltip(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tooltip_test_"))
        self.fixture = None

    def tearDown(self):
        if self.fixture:
            self.fixture.terminate()
            self.fixture.wait()
            self.fixture.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_fixture(self, *options):
        self.fixture = subprocess.Popen(
            [sys.executable, str(FIXTURE), ADDRESS, "--seconds", "60", *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return int(self.fixture.stdout.readline())

    def start_shell(self, port, settings=""):
        os.environ["http_proxy"] = f"http://127.0.0.1:{port}"
        return Shell(self.folder, "[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\n"
                     "Text Area=0,0,220,40\nText Color=FFFFFF\nUse Text Shadow=1\n"
                     "Shadow Color=000000\n%s" % (*CORNER, settings))

    def hover(self, port, picture):
        """The shell with its lookups sent to the port; once the first lookup has been
        shown, how many pixels the tooltip changed, and the debug log."""
        shell = self.start_shell(port)
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            # Off the window first: the tooltip shows when the pointer comes to rest on it.
            xdesktop.move(x - 50, y - 50)
            time.sleep(TOOLTIP_SECONDS)
            before = screen_area(self.folder / "before.png", x, y, *AREA)
            xdesktop.move(x + REST[0] - 5, y + REST[1])
            xdesktop.move(x + REST[0], y + REST[1])
            time.sleep(TOOLTIP_SECONDS)
            return changed_pixels(before, screen_area(picture, x, y, *AREA)), shell.log()
        finally:
            xdesktop.move(0, 0)
            shell.stop()

    def test_after_a_lookup_that_found_the_address(self):
        changed, log = self.hover(self.start_fixture(), "tooltip-success.png")
        self.assertIn("IPText: " + ADDRESS, log)
        self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")

    def test_after_a_failed_lookup(self):
        changed, log = self.hover(DEAD_PORT, "tooltip-failure.png")
        self.assertIn("Lookup failed: ", log)
        self.assertIn("Next try in 15 s", log)
        self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")

    def test_balloon_after_a_change(self):
        shell = self.start_shell(self.start_fixture("--then", NEW_ADDRESS), "Notify On Change=1\n")
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            left, top, width, height = BALLOON_AREA
            before = screen_area(self.folder / "before.png", x + left, y + top, width, height)
            # "Refresh", the menu's first item.
            xdesktop.click(x + REST[0], y + REST[1], button=3)
            shell.wait_for_log("Right Mouse Click begin")
            time.sleep(MENU_SECONDS)
            xdesktop.key("Down")
            xdesktop.key("Return")
            shell.wait_for_log(f"Address changed from {ADDRESS} to {NEW_ADDRESS}")
            xdesktop.move(0, 0)
            time.sleep(1)
            after = screen_area("balloon-change.png", x + left, y + top, width, height)
            self.assertGreater(changed_pixels(before, after), TOOLTIP_PIXELS, "no balloon shows")
        finally:
            xdesktop.move(0, 0)
            shell.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
