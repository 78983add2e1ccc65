#!/usr/bin/env python3
"""The X display of $DISPLAY as a person uses it, through Xlib and its test extension (no
Python packages needed): the desktop's colour, whether a compositing manager runs, and the
mouse and keyboard as real input that the X server routes like a person's.

    xdesktop.py background RRGGBB     the desktop's colour, for a compositing manager too
    xdesktop.py composited            exit status 0 when a compositing manager runs, 1 when
                                      none does
    xdesktop.py move X Y              the pointer, with no button
    xdesktop.py click X Y [BUTTON [COUNT]]
    xdesktop.py drag X1 Y1 X2 Y2      with the left button
    xdesktop.py key NAME              press and release a key, e.g. Escape

Exit status 2: the display or the X libraries could not be used, or a wrong command.

Catcher, for tests: a window at the bottom of the stack that records the presses that reach
it, as the desktop would take them.
"""

import ctypes
import sys
import time

STEP_SECONDS = 0.05  # between input events, as a hand would leave them
RETAIN_PERMANENT = 1  # the desktop's picture outlives this connection
XA_PIXMAP = 20
PROP_MODE_REPLACE = 0
LEFT_BUTTON = 1
FAILED = 2  # exit status: the question could not be asked
BUTTON_PRESS = 4
BUTTON_PRESS_MASK = 1 << 2
CW_BACK_PIXEL = 1 << 1
CW_OVERRIDE_REDIRECT = 1 << 9
CATCHER_COLOUR = 0x203040
COPY_FROM_PARENT = 0
INPUT_OUTPUT = 1


def _fail(message):
    print(message, file=sys.stderr)
    sys.exit(FAILED)


def _library(name):
    try:
        return ctypes.CDLL(name)
    except OSError:
        _fail(f"xdesktop: {name} is missing (install the X libraries: libx11-6, libxtst6)")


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
    "XCreateWindow": (ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.c_void_p]),
    "XSelectInput": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]),
    "XMapWindow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
    "XLowerWindow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
    "XDestroyWindow": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
    "XPending": (ctypes.c_int, [ctypes.c_void_p]),
    "XNextEvent": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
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


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class _ButtonEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("root", ctypes.c_ulong), ("subwindow", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("x_root", ctypes.c_int), ("y_root", ctypes.c_int), ("state", ctypes.c_uint),
                ("button", ctypes.c_uint), ("same_screen", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("button", _ButtonEvent), ("pad", ctypes.c_long * 24)]


class Display:
    def __enter__(self):
        self.handle = _x11.XOpenDisplay(None)
        if not self.handle:
            _fail("xdesktop: cannot open the display (is DISPLAY set?)")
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


class Catcher(Display):
    """A plain window over the given part of the screen, below every other window, that
    records each press that reaches it: (x, y, button) on the screen.

        with xdesktop.Catcher(0, 0, 800, 600) as desktop: ... desktop.presses()
    """

    def __init__(self, x, y, width, height):
        self.area = (x, y, width, height)

    def __enter__(self):
        super().__enter__()
        # Painted: what a menu left there goes when it closes.
        attributes = _WindowAttributes(background_pixel=CATCHER_COLOUR, override_redirect=1)
        self.window = _x11.XCreateWindow(self.handle, self.root, *self.area, 0, COPY_FROM_PARENT,
                                         INPUT_OUTPUT, None,
                                         CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT,
                                         ctypes.byref(attributes))
        _x11.XSelectInput(self.handle, self.window, BUTTON_PRESS_MASK)
        _x11.XMapWindow(self.handle, self.window)
        _x11.XLowerWindow(self.handle, self.window)
        self.sync()
        return self

    def __exit__(self, *details):
        _x11.XDestroyWindow(self.handle, self.window)
        super().__exit__(*details)

    def presses(self):
        """The presses since the last call."""
        _x11.XSync(self.handle, 0)
        found = []
        event = _Event()
        while _x11.XPending(self.handle):
            _x11.XNextEvent(self.handle, ctypes.byref(event))
            if event.type == BUTTON_PRESS:
                found.append((event.button.x_root, event.button.y_root, event.button.button))
        return found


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
        _fail(__doc__)
    try:
        commands[arguments[0]](*arguments[1:])
    except (TypeError, ValueError):
        _fail(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
