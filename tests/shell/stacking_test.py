#!/usr/bin/env python3
"""The plug-in's window among application windows on a desktop with a window manager: an
X server of this test's own runs openbox, an application window (xmessage) lies over the
place of the plug-in's window, and a real click raises the application as a person would.
"Desktop" and "Normal" go under it; "Always on top" stays above it. The screen is compared
by its pixels, and saved as a PNG (stacking-Z.png) beside the test for a person to look at.
Run from the bin folder, with the Wine prefix of scripts/test.sh."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import xdesktop  # noqa: E402
from mouse_test import Shell, text_box, wait_for  # noqa: E402

CORNER = (200, 200)  # the plug-in's window
BESIDE_INK = 2  # the probe: a pixel of it that shows nothing but black, left of the letters
APPLICATION = "400x200+150+150"  # over the whole of the plug-in's window
APPLICATION_COLOUR = "srgb(0,170,0)"
TITLE_BAR = (300, 160)  # of the application, outside the plug-in's window
SETTLE_SECONDS = 1.5


def free_display():
    for number in range(150, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise AssertionError("no free X display number")


def pixel(png, at):
    return subprocess.run(["convert", str(png), "-format", "%%[pixel:p{%d,%d}]" % at, "info:"],
                          check=True, capture_output=True, text=True).stdout.strip()


class StackingAmongApplications(unittest.TestCase):
    """Each case in a desktop of its own: Xvfb, openbox, an application and the shell."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="stacking_test_"))
        self.started = []
        self.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = display = free_display()
        # A desktop with a window manager, as the window library meets it there.
        self.saved_bare = os.environ.pop("KESTRUNE_NO_WINDOW_MANAGER", None)
        self.launch(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), "Xvfb")
        self.launch(["openbox"])

    def tearDown(self):
        for process in reversed(self.started):
            process.terminate()
            process.wait()
        for name, value in (("DISPLAY", self.saved_display),
                            ("KESTRUNE_NO_WINDOW_MANAGER", self.saved_bare)):
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def launch(self, command):
        self.started.append(subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))

    def screen_after_raising_the_application(self, z_order):
        """The screen once the application, opened before the shell, has been clicked, and
        the probe: a pixel that shows nothing where the window takes the mouse, beside its
        letters, which the window shows above the application until then."""
        self.launch(["xmessage", "-geometry", APPLICATION, "-bg", "#00aa00", "An application"])
        shell = Shell(self.folder, "[Varnow]\ndebug=1\nZ-Order=%d\nXY Coordinates=%d,%d\n"
                      "Text Color=FFFFFF\nText Area=0,0,220,40\n" % (z_order, *CORNER))
        try:
            shell.window()
            shell.wait_for_log("InitGlobalModule End")
            time.sleep(SETTLE_SECONDS)
            left, top, _, bottom = text_box(shell)
            xdesktop.click(*TITLE_BAR)
            time.sleep(SETTLE_SECONDS)
            png = pathlib.Path.cwd() / f"stacking-{z_order}.png"
            subprocess.run(["import", "-window", "root", str(png)], check=True)
            return png, (left - BESIDE_INK, (top + bottom) // 2)
        finally:
            shell.stop()

    def test_desktop_and_normal_go_under_a_raised_application(self):
        for z_order in (0, 1):
            with self.subTest(z_order=z_order):
                png, probe = self.screen_after_raising_the_application(z_order)
                self.assertEqual(pixel(png, probe), APPLICATION_COLOUR)

    def test_always_on_top_stays_above_it(self):
        png, probe = self.screen_after_raising_the_application(2)
        self.assertNotEqual(pixel(png, probe), APPLICATION_COLOUR)
        # The application itself is there, beside the window.
        self.assertEqual(pixel(png, (CORNER[0] + 300, CORNER[1] + 100)), APPLICATION_COLOUR)


if __name__ == "__main__":
    unittest.main(verbosity=2)
