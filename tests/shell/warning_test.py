#!/usr/bin/env python3
"""The warning colour as a person sees it: the stand-in shell runs the real plug-in, whose
lookup finds an address that "Expected Addresses" holds, or one that it does not; the
window's letters are drawn in "Warning Color" only in the second case. The picture of it
stays in the bin folder (expected-warning.png) to be looked at.
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from mouse_test import Shell  # noqa: E402
import tooltip_test  # noqa: E402

CORNER = (200, 200)
SIZE = (220, 40)
RED_PIXELS = 100  # the letters of an address at the store's first font have many more


def red_pixels(rgb):
    return sum(1 for at in range(0, len(rgb), 3)
               if rgb[at] > 200 and rgb[at + 1] < 80 and rgb[at + 2] < 80)


class Warning(unittest.TestCase):
    # The fixture as the tooltip's test runs it.
    start_fixture = tooltip_test.Tooltip.start_fixture
    tearDown = tooltip_test.Tooltip.tearDown

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="warning_test_"))
        self.fixture = None
        self.port = self.start_fixture()

    def shown(self, expected, picture):
        """The red pixels on the window once the first lookup has been shown."""
        os.environ["http_proxy"] = f"http://127.0.0.1:{self.port}"
        shell = Shell(self.folder, "[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\n"
                      "Text Area=0,0,%d,%d\nText Color=FFFFFF\nWarning Color=FF0000\n"
                      "Expected Addresses=%s\n" % (CORNER + SIZE + (expected,)))
        try:
            x, y = shell.window()
            shell.wait_for_log("CM_CLOSET end")
            return red_pixels(tooltip_test.screen_area(picture, x, y, *SIZE)), shell.log()
        finally:
            shell.stop()

    def test_an_address_outside_every_entry_is_red(self):
        red, log = self.shown("198.51.100.0/24, 2001:db8::/32", "expected-warning.png")
        self.assertIn("IPText: 203.0.113.7", log)
        self.assertGreater(red, RED_PIXELS, "the address is not drawn in the warning colour")

    def test_an_expected_address_keeps_its_colour(self):
        red, _ = self.shown("203.0.113.0/24", self.folder / "expected.png")
        self.assertEqual(red, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
