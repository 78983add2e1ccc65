#!/usr/bin/env python3
"""The window's tooltip and balloons as a person meets them: the real X pointer comes to rest
on the window of the stand-in shell running the real plug-in after a lookup that found the
address, after one that failed, while one runs, and after a failure that kept the last
address; a double click shows what it copied, and with "Notify On Change" on, a "Refresh"
from the menu that finds another address shows a balloon. Each time the screen around the
window is taken before and after, and the tooltip or balloon must have changed a good part
of it; the second pictures stay in the bin folder (tooltip-success.png,
tooltip-failure.png, tooltip-checking.png, tooltip-kept.png, copied.png,
balloon-change.png) to be looked at.
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import os
import pathlib
import shutil
import socket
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
REST = (110, 20)  # where the pointer rests, from the window's corner: on the text
AREA = (560, 160)  # the picture: the window and what shows below and beside it
MENU_SECONDS = 0.5  # for the menu to take the keyboard
MENU_CHOICE_SECONDS = 5  # from the keys to the command
MENU_TRIES = 3  # on a busy machine the menu may take the keys later than they come
TOOLTIP_SECONDS = 2  # the tooltip's own wait before it shows, and some
TOOLTIP_PIXELS = 2000  # a small tooltip of two lines has more than ten times as many
DEAD_PORT = 1  # nothing listens there: every fetch fails at once
BALLOON_PIXELS = 500  # a balloon of one short line
SETTINGS = ("[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\nText Area=0,0,220,40\n"
            "Text Color=FFFFFF\nUse Text Shadow=1\nShadow Color=000000\n" % CORNER)


def screen_area(path, x, y, width, height):
    """The screen around (x, y) as a PNG at path, and its pixels as RGB bytes."""
    display = os.environ["DISPLAY"]
    subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                    f"{width}x{height}+{x}+{y}", "+repage", str(path)], check=True)
    return subprocess.run(["convert", str(path), "rgb:-"], check=True,
                          capture_output=True).stdout


def choose_refresh(shell, x, y):
    """"Refresh", the menu's first item, chosen with the keyboard. On a busy machine the keys
    may come before the menu takes them: then the menu is closed and opened again."""
    for attempt in range(1, MENU_TRIES + 1):
        xdesktop.click(x + REST[0], y + REST[1], button=3)
        shell.wait_for_log("Right Mouse Click begin", attempt)
        time.sleep(MENU_SECONDS * attempt)
        xdesktop.key("Down")
        xdesktop.key("Return")
        deadline = time.monotonic() + MENU_CHOICE_SECONDS
        while time.monotonic() < deadline:
            if "Menu Choice begin" in shell.log():
                return
            time.sleep(0.05)
        xdesktop.key("Escape")
        shell.wait_for_log("Right Mouse Click end", attempt)
    raise AssertionError("the menu never took Refresh")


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

    def stop_fixture(self):
        self.fixture.terminate()
        self.fixture.wait()
        self.fixture.stdout.close()
        self.fixture = None

    def start_shell(self, port, settings=""):
        """The shell with its lookups sent to the port."""
        os.environ["http_proxy"] = f"http://127.0.0.1:{port}"
        return Shell(self.folder, SETTINGS + settings)

    def rest(self, shell, picture):
        """How many pixels the tooltip changes once the pointer rests on the window."""
        x, y = shell.window()
        # Off the window first: the tooltip shows when the pointer comes to rest on it.
        xdesktop.move(x - 50, y - 50)
        time.sleep(TOOLTIP_SECONDS)
        before = screen_area(self.folder / "before.png", x, y, *AREA)
        xdesktop.move(x + REST[0] - 5, y + REST[1])
        xdesktop.move(x + REST[0], y + REST[1])
        time.sleep(TOOLTIP_SECONDS)
        return changed_pixels(before, screen_area(picture, x, y, *AREA))

    def hover(self, port, picture):
        """Once the first lookup has been shown, how many pixels the tooltip changed, and
        the debug log."""
        shell = self.start_shell(port)
        try:
            shell.wait_for_log("CM_CLOSET end")
            return self.rest(shell, picture), shell.log()
        finally:
            xdesktop.move(0, 0)
            shell.stop()

    def test_after_a_lookup_that_found_the_address(self):
        changed, log = self.hover(self.start_fixture(), "tooltip-success.png")
        self.assertIn("IPText: " + ADDRESS, log)
        self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")

    def test_after_a_failed_lookup(self):
        changed, log = self.hover(DEAD_PORT, "tooltip-failure.png")
        self.assertIn(f"Lookup failed: the proxy 127.0.0.1:{DEAD_PORT} could not be reached",
                      log)
        self.assertIn("Next try in 15 s", log)
        self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")

    def test_while_a_lookup_runs(self):
        # A listener that takes the connection and never answers: the lookup waits.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen()
            shell = self.start_shell(silent.getsockname()[1])
            try:
                shell.wait_for_log("BuildURL end")
                changed = self.rest(shell, "tooltip-checking.png")
                self.assertNotIn("IpAddress end", shell.log(), "the lookup ended too soon")
                self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")
            finally:
                xdesktop.move(0, 0)
                shell.stop()

    def test_a_failure_after_a_success_keeps_the_address(self):
        shell = self.start_shell(self.start_fixture(), "Keep Last Address=1\n")
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            self.stop_fixture()
            choose_refresh(shell, x, y)
            shell.wait_for_log("CM_CLOSET end", count=2)
            self.assertIn("Lookup failed: ", shell.log())
            shown = [line for line in shell.lines if "the window shows" in line]
            self.assertEqual(shown[-1], f'kestrune-shell: the window shows "{ADDRESS}"')
            changed = self.rest(shell, "tooltip-kept.png")
            self.assertGreater(changed, TOOLTIP_PIXELS, "no tooltip shows")
        finally:
            xdesktop.move(0, 0)
            shell.stop()

    def test_a_double_click_shows_what_it_copied(self):
        shell = self.start_shell(self.start_fixture())
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            xdesktop.move(x - 50, y - 50)
            time.sleep(TOOLTIP_SECONDS)
            before = screen_area(self.folder / "before.png", x, y, *AREA)
            xdesktop.click(x + REST[0], y + REST[1], count=2)
            shell.wait_for_log("Double Click end")
            xdesktop.move(x - 50, y - 50)
            time.sleep(0.5)
            changed = changed_pixels(before, screen_area("copied.png", x, y, *AREA))
            self.assertGreater(changed, BALLOON_PIXELS, "no balloon shows")
        finally:
            xdesktop.move(0, 0)
            shell.stop()


    def test_balloon_after_a_change(self):
        shell = self.start_shell(self.start_fixture("--then", NEW_ADDRESS), "Notify On Change=1\n")
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            left, top, width, height = BALLOON_AREA
            before = screen_area(self.folder / "before.png", x + left, y + top, width, height)
            choose_refresh(shell, x, y)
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
