#!/usr/bin/env python3
"""The stand-in shell running the real plug-in, driven by the mouse as a person drives it:
real X input (the X test extension) on a pixel that shows nothing, around the letters
and on a skin's see-through part. The X server sends such input to whatever window
takes it there, so this is the only test that sees clicks fall through to the desktop.
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
import struct

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import xdesktop  # noqa: E402

WAIT_SECONDS = 20
CORNER = (200, 200)  # where the window starts, on any screen
OFFSET = (3, 3)  # a pixel of the window that shows nothing: no text comes near it
DRAG = (40, 30)
SETTLE_SECONDS = 1  # longer than the double-click time
SKIN_SIZE = (160, 60)
MENU_SECONDS = 5  # the shell's run, long enough to open the menu first


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def write_png(path, width, height, pixel_at):
    """An RGBA PNG; pixel_at(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel_at(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {WAIT_SECONDS} s for {what}")
        time.sleep(0.05)


class Shell:
    """kestrune-shell.exe with its own copy of Varnow.plg, so that the debug log, which goes
    beside the plug-in, is this test's alone."""

    def __init__(self, folder, settings, seconds=120):
        self.folder = folder
        shutil.copy("Varnow.plg", folder)
        self.ini = folder / "settings.ini"
        self.ini.write_text(settings.replace("\n", "\r\n"))
        self.lines = []
        self.process = subprocess.Popen(
            ["wine", "kestrune-shell.exe", "--plugin", windows_path(folder / "Varnow.plg"),
             "--ini", windows_path(self.ini), "--editor", "none", "--seconds", str(seconds)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip())

    def window(self):
        """The window's corner, once the shell has reported it."""
        prefix = "kestrune-shell: plug-in window at "
        wait_for(lambda: any(line.startswith(prefix) for line in self.lines), "the window")
        line = next(line for line in self.lines if line.startswith(prefix))
        x, y = line[len(prefix):].split(" ")[0].split(",")
        return int(x), int(y)

    def log(self):
        path = self.folder / "VarnowLog.txt"
        return path.read_bytes().decode(errors="replace") if path.exists() else ""

    def wait_for_log(self, message, count=1):
        wait_for(lambda: self.log().count(": " + message + "\r\n") >= count, f'"{message}"')

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class MouseOnClearPixels(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="mouse_test_"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_shell(self, settings, **options):
        # On top: no window of another test running meanwhile takes the input.
        return Shell(self.folder, "[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\n%s"
                     % (*CORNER, settings), **options)

    def check_mouse(self, settings):
        shell = self.start_shell(settings)
        try:
            x, y = shell.window()
            at = (x + OFFSET[0], y + OFFSET[1])
            shell.wait_for_log("InitGlobalModule End")

            # The menu is the plug-in's, not the desktop's; Escape closes it.
            xdesktop.click(*at, button=3)
            shell.wait_for_log("Right Mouse Click begin")
            xdesktop.key("Escape")
            shell.wait_for_log("Right Mouse Click end")

            xdesktop.drag(*at, at[0] + DRAG[0], at[1] + DRAG[1])
            shell.wait_for_log("WM_EXITSIZEMOVE end")
            saved = "XY Coordinates=%d,%d" % (x + DRAG[0], y + DRAG[1])
            wait_for(lambda: saved in shell.ini.read_text(), saved)

            # Apart from the drag's click by more than a double click's time.
            time.sleep(SETTLE_SECONDS)
            xdesktop.click(at[0] + DRAG[0], at[1] + DRAG[1], count=2)
            shell.wait_for_log("Double Click begin")
        except AssertionError as error:
            raise AssertionError(f"{error}\nshell:\n" + "\n".join(shell.lines) +
                                 "\nlog:\n" + shell.log()) from None
        finally:
            shell.stop()

    def test_without_skin(self):
        self.check_mouse("Text Area=0,0,220,40\n")

    def test_on_a_skin_with_a_see_through_half(self):
        skin = self.folder / "skin.png"
        width, height = SKIN_SIZE
        # Opaque on the right, see-through on the left where the mouse goes.
        write_png(skin, width, height,
                  lambda px, py: (40, 60, 90, 255) if px >= width // 2 else (0, 0, 0, 0))
        self.check_mouse("Skin=%s\nText Area=0,0,%d,%d\n" % (windows_path(skin), width, height))

    def test_time_up_while_the_menu_is_open(self):
        """The menu's own loop does not end on a quit message: the shell closes the menu."""
        shell = self.start_shell("Text Area=0,0,220,40\n", seconds=MENU_SECONDS)
        try:
            x, y = shell.window()
            shell.wait_for_log("InitGlobalModule End")
            xdesktop.click(x + OFFSET[0], y + OFFSET[1], button=3)
            shell.wait_for_log("Right Mouse Click begin")
            wait_for(lambda: shell.process.poll() is not None, "the shell to end")
            self.assertIn("kestrune-shell: unloaded", shell.lines)
        finally:
            shell.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
