#!/usr/bin/env python3
"""The X display of $DISPLAY as a person uses it, through Xlib and its test extension (no
Python packages needed): the desktop's colour, whether a compositing manager runs, and the
mouse and keyboard as real input that the X server routes like a person's.

    xdesktop.py background RRGGBB     the desktop's colour, for a compositing manager too
    xdesktop.py composited            exit status 0 when a compositing manager runs
    xdesktop.py move X Y              the pointer, with no button
    xdesktop.py click X Y [BUTTON [COUNT]]
    xdesktop.py drag X1 Y1 X2 Y2      with the left button
    xdesktop.py key NAME              press and release a key, e.g. Escape
"""

import ctypes
import sys
import time

STEP_SECONDS = 0.05  # between input events, as a hand would leave them
RETAIN_PERMANENT = 1  # the desktop's picture outlives this connection
XA_PIXMAP = 20
PROP_MODE_REPLACE = 0
LEFT_BUTTON = 1


def _library(name):
    try:
        return ctypes.CDLL(name)
    except OSError:
        sys.exit(f"xdesktop: {name} is missing (install the X libraries: libx11-6, libxtst6)")


_x11 = _library("libX11.so.6")
_xtest = _library("libXtst.so.6")

_signatures = {
    "XOpenDisplay": (ctypes.c_void_p, [ctypes.c_char_p]),
    "XCloseDisplay": (ctypes.c_int, [ctypes.c_void_p]),
    "XDefaultScreen": (ctypes.c_int, [ctypes.c_void_p]),
    "XRootWindow": (ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
    "XDefaultDepth": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
    "XCreatePixmap": (ctypes.c_ulong,
                      [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]),
    "XCreateGC": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]),
    "XFreeGC": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
    "XSetForeground": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]),
    "XFillRectangle": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
    "XInternAtom": (ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
    "XChangeProperty": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_void_p, ctypes.c_int]),
    "XSetWindowBackgroundPixmap": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]),
    "XClearWindow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
    "XSetCloseDownMode": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
    "XGetSelectionOwner": (ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong]),
    "XStringToKeysym": (ctypes.c_ulong, [ctypes.c_char_p]),
    "XKeysymToKeycode": (ctypes.c_ubyte, [ctypes.c_void_p, ctypes.c_ulong]),
    "XSync": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
}
for _name, (_result, _arguments) in _signatures.items():
    _function = getattr(_x11, _name)
    _function.restype, _function.argtypes = _result, _arguments
for _name, _arguments in {
    "XTestFakeMotionEvent": [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong],
    "XTestFakeButtonEvent": [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong],
    "XTestFakeKeyEvent": [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong],
}.items():
    getattr(_xtest, _name).argtypes = _arguments


class Display:
    def __enter__(self):
        self.handle = _x11.XOpenDisplay(None)
        if not self.handle:
            sys.exit("xdesktop: cannot open the display (is DISPLAY set?)")
        self.screen = _x11.XDefaultScreen(self.handle)
        self.root = _x11.XRootWindow(self.handle, self.screen)
        return self

    def __exit__(self, *_):
        _x11.XSync(self.handle, 0)
        _x11.XCloseDisplay(self.handle)

    def atom(self, name):
        return _x11.XInternAtom(self.handle, name.encode(), 0)

    def sync(self):
        _x11.XSync(self.handle, 0)
        time.sleep(STEP_SECONDS)


def background(colour):
    """A plain colour for the desktop, both as the root window's own background and as the
    root picture that compositing managers draw behind every window."""
    pixel = int(colour.lstrip("#"), 16)
    with Display() as x:
        depth = _x11.XDefaultDepth(x.handle, x.screen)
        picture = _x11.XCreatePixmap(x.handle, x.root, 1, 1, depth)
        gc = _x11.XCreateGC(x.handle, picture, 0, None)
        _x11.XSetForeground(x.handle, gc, pixel)
        _x11.XFillRectangle(x.handle, picture, gc, 0, 0, 1, 1)
        _x11.XFreeGC(x.handle, gc)
        data = (ctypes.c_ulong * 1)(picture)
        for name in ("_XROOTPMAP_ID", "ESETROOT_PMAP_ID"):
            _x11.XChangeProperty(x.handle, x.root, x.atom(name), XA_PIXMAP, 32,
                                 PROP_MODE_REPLACE, data, 1)
        _x11.XSetWindowBackgroundPixmap(x.handle, x.root, picture)
        _x11.XClearWindow(x.handle, x.root)
        _x11.XSetCloseDownMode(x.handle, RETAIN_PERMANENT)


def composited():
    with Display() as x:
        return _x11.XGetSelectionOwner(x.handle, x.atom(f"_NET_WM_CM_S{x.screen}")) != 0


def _move(x, to_x, to_y):
    _xtest.XTestFakeMotionEvent(x.handle, x.screen, to_x, to_y, 0)
    x.sync()


def _button(x, button, pressed):
    _xtest.XTestFakeButtonEvent(x.handle, button, 1 if pressed else 0, 0)
    x.sync()


def move(to_x, to_y):
    with Display() as x:
        _move(x, to_x, to_y)


def click(at_x, at_y, button=LEFT_BUTTON, count=1):
    with Display() as x:
        _move(x, at_x, at_y)
        for _ in range(count):
            _button(x, button, True)
            _button(x, button, False)


def drag(from_x, from_y, to_x, to_y, steps=5):
    with Display() as x:
        _move(x, from_x, from_y)
        _button(x, LEFT_BUTTON, True)
        for step in range(1, steps + 1):
            _move(x, from_x + (to_x - from_x) * step // steps,
                  from_y + (to_y - from_y) * step // steps)
        time.sleep(0.2)  # let the window catch up before the button goes up
        _button(x, LEFT_BUTTON, False)


def key(name):
    with Display() as x:
        code = _x11.XKeysymToKeycode(x.handle, _x11.XStringToKeysym(name.encode()))
        _xtest.XTestFakeKeyEvent(x.handle, code, 1, 0)
        x.sync()
        _xtest.XTestFakeKeyEvent(x.handle, code, 0, 0)
        x.sync()


def main(arguments):
    commands = {
        "background": lambda colour: background(colour),
        "composited": lambda: sys.exit(0 if composited() else 1),
        "move": lambda *values: move(*map(int, values)),
        "click": lambda *values: click(*map(int, values)),
        "drag": lambda *values: drag(*map(int, values)),
        "key": lambda name: key(name),
    }
    if not arguments or arguments[0] not in commands:
        sys.exit(__doc__)
    try:
        commands[arguments[0]](*arguments[1:])
    except (TypeError, ValueError):
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
