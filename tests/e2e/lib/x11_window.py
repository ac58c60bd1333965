#!/usr/bin/python3
"""Acts on a top-level X11 window by its title, as a window manager would, without one running:
  x11_window.py state TITLE      prints "viewable", "unmapped" or "none"
  x11_window.py close TITLE      sends WM_DELETE_WINDOW, what a title bar's close button does
  x11_window.py geometry TITLE   prints "ID X Y WIDTH HEIGHT" of the last viewable one (the topmost), or "none"
  x11_window.py icons TITLE      prints the sizes the window's icon comes in (_NET_WM_ICON), as "WxH ...", or "none"
  x11_window.py serve            reads "COMMAND TITLE" lines and answers each with one line as above, on
                                 one connection to the display: a test asks many times, and starting a
                                 process for each answer took longer than the answer"""

import ctypes
import sys
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ulong)), POINTER(c_uint)]
x11.XFetchName.argtypes = [c_void_p, c_ulong, POINTER(c_char_p)]
x11.XFree.argtypes = [c_void_p]
x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, c_void_p]
x11.XFlush.argtypes = [c_void_p]
x11.XCloseDisplay.argtypes = [c_void_p]
x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                   POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", c_void_p), ("root", c_ulong), ("class_", c_int),
                ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int),
                ("colormap", c_ulong), ("map_installed", c_int), ("map_state", c_int),
                ("all_event_masks", c_long), ("your_event_mask", c_long),
                ("do_not_propagate_mask", c_long), ("override_redirect", c_int), ("screen", c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("l", c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", c_int), ("xclient", XClientMessageEvent), ("pad", c_long * 24)]


x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(XWindowAttributes)]

CLIENT_MESSAGE = 33
ANY_PROPERTY_TYPE = 0
IS_VIEWABLE = 2


def windows_named(display, title):
    root = x11.XDefaultRootWindow(display)
    root_ret, parent = c_ulong(), c_ulong()
    children, count = POINTER(c_ulong)(), c_uint()
    found = []
    if x11.XQueryTree(display, root, byref(root_ret), byref(parent), byref(children), byref(count)):
        for i in range(count.value):
            name = c_char_p()
            if x11.XFetchName(display, children[i], byref(name)) and name.value is not None:
                if name.value.decode("latin-1") == title:
                    found.append(children[i])
                x11.XFree(name)
        if children:
            x11.XFree(children)
    return found


# A window can go between the listing and a question about it; the error that answers that question then
# must not end the process (Xlib's own handler exits), the window just counts as gone.
ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler.restype = c_void_p
x11.XSync.argtypes = [c_void_p, c_int]
x11.XGetWindowAttributes.restype = c_int
failed = []


@ERROR_HANDLER
def on_error(_display, _event):
    failed.append(True)
    return 0


def attributes(display, w):
    attrs = XWindowAttributes()
    failed.clear()
    if not x11.XGetWindowAttributes(display, w, byref(attrs)) or failed:
        return None
    return attrs


def icon_sizes(display, window):
    """The sizes of the icons in the window's _NET_WM_ICON: width, height, then that many pixels, each."""
    atom = x11.XInternAtom(display, b"_NET_WM_ICON", 0)
    kind, fmt, count, left, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
    failed.clear()
    if x11.XGetWindowProperty(display, window, atom, 0, 1 << 24, 0, ANY_PROPERTY_TYPE, byref(kind), byref(fmt),
                              byref(count), byref(left), byref(data)) != 0 or failed or not data.value:
        return []
    # Format-32 items come as C longs, whatever the width of a long.
    values = ctypes.cast(data, POINTER(c_ulong))
    sizes, i = [], 0
    while i + 2 <= count.value:
        width, height = values[i], values[i + 1]
        sizes.append(f"{width}x{height}")
        i += 2 + width * height
    x11.XFree(data)
    return sizes


def answer(display, command, title):
    found = windows_named(display, title)
    if command == "state":
        state = "none"
        for w in found:
            attrs = attributes(display, w)
            if attrs is None:
                continue
            state = "viewable" if attrs.map_state == IS_VIEWABLE else ("unmapped" if state == "none" else state)
        return state
    if command == "geometry":
        shown = None
        for w in found:
            attrs = attributes(display, w)
            if attrs is not None and attrs.map_state == IS_VIEWABLE:
                shown = (w, attrs)
        if shown is None:
            return "none"
        w, attrs = shown
        return f"{w} {attrs.x} {attrs.y} {attrs.width} {attrs.height}"
    if command == "close":
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        for w in found:
            ev = XEvent()
            ev.xclient.type = CLIENT_MESSAGE
            ev.xclient.window = w
            ev.xclient.message_type = protocols
            ev.xclient.format = 32
            ev.xclient.l[0] = delete
            ev.xclient.l[1] = 0  # CurrentTime
            x11.XSendEvent(display, w, 0, 0, byref(ev))
        x11.XSync(display, 0)
        return str(len(found))
    if command == "icons":
        sizes = [size for w in found for size in icon_sizes(display, w)]
        return " ".join(sizes) if sizes else "none"
    return f"error: no command {command}"


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    x11.XSetErrorHandler(on_error)
    if sys.argv[1] == "serve":
        for line in sys.stdin.buffer:
            command, _, title = line.decode("utf-8").rstrip("\n").partition(" ")
            print(answer(display, command, title), flush=True)
    else:
        print(answer(display, sys.argv[1], sys.argv[2]))
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
