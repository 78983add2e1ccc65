#!/usr/bin/env python3
"""The stand-in shell running the real plug-in, driven by the mouse as a person drives it:
real X input (the X test extension) beside the letters, between them and on a skin's
see-through part. The X server sends such input to whatever window takes it there, so this
is the only test that sees clicks fall through to the desktop: only the box of what the
window shows takes the mouse.
Run from the bin folder, with the Wine prefix and the X display of scripts/test.sh."""

import os
import pathlib
import shutil
import socket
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
BESIDE_INK = 2  # a pixel that shows nothing, this far left of the letters
TEXT_MIDDLE = (110, 20)  # of Text Area=0,0,220,40, where a centred text shows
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


def screen_pixels(x, y, width, height, path=None):
    """The screen's pixels in that area, as rows of (r, g, b); also a PNG at path."""
    display = os.environ["DISPLAY"]
    grab = ["import", "-display", display, "-window", "root", "-crop",
            f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8"]
    data = subprocess.run(grab + ["rgb:-"], check=True, capture_output=True).stdout
    if path:
        subprocess.run(grab + [str(path)], check=True)
    return [[tuple(data[(row * width + column) * 3:(row * width + column) * 3 + 3])
             for column in range(width)] for row in range(height)]


def white_ink(x, y, width, height):
    """The box of the white letters in that area of the screen, in the screen's pixels:
    (left, top, right, bottom), or None."""
    rows = screen_pixels(x, y, width, height)
    inked = [(column, row) for row, pixels in enumerate(rows)
             for column, pixel in enumerate(pixels) if min(pixel) >= 200]
    if not inked:
        return None
    columns, lines = zip(*inked)
    return x + min(columns), y + min(lines), x + max(columns) + 1, y + max(lines) + 1


def text_box(shell):
    """The box of the window's letters on the screen, once they show."""
    bounds = shell.bounds()
    box = []
    wait_for(lambda: box.append(white_ink(*bounds)) or box[-1], "the letters")
    return box[-1]


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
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
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip())

    def window(self):
        """The window's corner, once the shell has reported it."""
        return self.bounds()[:2]

    def bounds(self):
        """The window's corner and size, once the shell has reported them."""
        prefix = "kestrune-shell: plug-in window at "
        wait_for(lambda: any(line.startswith(prefix) for line in self.lines), "the window")
        line = next(line for line in self.lines if line.startswith(prefix))
        corner, _, size = line[len(prefix):].split(" ")
        x, y = corner.split(",")
        width, height = size.split("x")
        return int(x), int(y), int(width), int(height)

    def wait_for_text(self, text):
        wait_for(lambda: f'kestrune-shell: the window shows "{text}"' in self.lines, text)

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


class HeldService:
    """A loopback server in the place of the plug-in's proxy that answers each request with
    the address as a plain page, but only once released: until then the window shows its
    default text."""

    def __init__(self, address):
        self.address = address.encode()
        self.released = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = connection.recv(4096)
                if not piece:
                    return
                request += piece
            self.released.wait(WAIT_SECONDS)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                               b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                               % (len(self.address), self.address))

    def close(self):
        self.released.set()
        self.listener.close()


class MouseOnClearPixels(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="mouse_test_"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_shell(self, settings, **options):
        # On top: no window of another test running meanwhile takes the input. White letters
        # show on the screen whether a compositing manager runs or not.
        return Shell(self.folder, "[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\n"
                     "Text Color=FFFFFF\n%s" % (*CORNER, settings), **options)

    def check_mouse(self, settings):
        shell = self.start_shell(settings)
        try:
            x, y = shell.window()
            shell.wait_for_log("InitGlobalModule End")
            left, top, _, bottom = text_box(shell)
            at = (left - BESIDE_INK, (top + bottom) // 2)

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
            # No time for a look at the screen.
            xdesktop.click(x + TEXT_MIDDLE[0], y + TEXT_MIDDLE[1], button=3)
            shell.wait_for_log("Right Mouse Click begin")
            wait_for(lambda: shell.process.poll() is not None, "the shell to end")
            self.assertIn("kestrune-shell: unloaded", shell.lines)
        finally:
            shell.stop()


class OnlyTheTextTakesTheMouse(unittest.TestCase):
    """A short address in a wide text area: a click beside it reaches the window below, one
    between its letters the plug-in; the box follows the text when the text changes."""

    ADDRESS = "203.0.113.7"
    WAITING = "Varnow is looking up the address of this machine"  # wider than the address
    BESIDE = 40  # pixels left of the address's letters
    AREA = (640, 40)
    RIGHT = 3

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="mouse_test_"))
        self.service = HeldService(self.ADDRESS)
        self.proxy = os.environ.get("http_proxy")
        os.environ["http_proxy"] = f"http://127.0.0.1:{self.service.port}"

    def tearDown(self):
        self.service.close()
        if self.proxy is None:
            os.environ.pop("http_proxy", None)
        else:
            os.environ["http_proxy"] = self.proxy
        shutil.rmtree(self.folder, ignore_errors=True)

    def right_click_reaches_plugin(self, shell, at, clicks):
        xdesktop.click(*at, button=self.RIGHT)
        shell.wait_for_log("Right Mouse Click begin", clicks)
        xdesktop.key("Escape")
        shell.wait_for_log("Right Mouse Click end", clicks)
        # Away, so that no tooltip covers the letters.
        xdesktop.move(0, 0)

    def right_click_falls_through(self, desktop, at):
        xdesktop.click(*at, button=self.RIGHT)
        presses = []
        wait_for(lambda: presses.extend(desktop.presses()) or presses, "a press on the desktop")
        self.assertEqual(presses, [(*at, self.RIGHT)])

    def test_beside_the_text_the_desktop_takes_the_click(self):
        settings = ("[Varnow]\ndebug=1\nZ-Order=2\nXY Coordinates=%d,%d\nText Area=0,0,%d,%d\n"
                    "Text Color=FFFFFF\nDefaultText=%s\n" % (*CORNER, *self.AREA, self.WAITING))
        with xdesktop.Catcher(*CORNER, self.AREA[0] + 100, self.AREA[1] + 100) as desktop:
            shell = Shell(self.folder, settings)
            try:
                bounds = shell.bounds()
                shell.wait_for_text(self.WAITING)
                left, top, right, bottom = text_box(shell)
                middle = (top + bottom) // 2
                # Near the left end of the long text, which takes the click.
                early = (left + 10, middle)
                self.right_click_reaches_plugin(shell, early, 1)

                self.service.released.set()
                shell.wait_for_text(self.ADDRESS)
                short = []
                wait_for(lambda: short.append(white_ink(*bounds)) or
                         (short[-1] and short[-1][0] > left + 2 * self.BESIDE),
                         lambda: f"the address (letters at {short[-1]}, the long text from {left})")
                s_left, s_top, s_right, s_bottom = short[-1]
                screen_pixels(*bounds, path=pathlib.Path.cwd() / "click-through.png")

                beside = (s_left - self.BESIDE, middle)
                self.assertGreater(beside[0], left, "the long text did not cover that pixel")
                self.right_click_falls_through(desktop, beside)
                self.right_click_falls_through(desktop, early)
                self.assertEqual(shell.log().count(": Right Mouse Click begin\r\n"), 1)

                self.right_click_reaches_plugin(shell, self.gap(bounds, short[-1]), 2)
                self.assertEqual(desktop.presses(), [])
            except AssertionError as error:
                raise AssertionError(f"{error}\nshell:\n" + "\n".join(shell.lines) +
                                     "\nlog:\n" + shell.log()) from None
            finally:
                shell.stop()

    def gap(self, bounds, box):
        """A pixel between two letters: in a column of the box that no letter touches."""
        left, top, right, bottom = box
        rows = screen_pixels(left, top, right - left, bottom - top)
        for column in range(1, right - left - 1):
            if all(min(row[column]) < 100 for row in rows):
                return left + column, (top + bottom) // 2
        raise AssertionError(f"no gap between the letters in {box}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
