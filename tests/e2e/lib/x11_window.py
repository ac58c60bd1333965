#!/usr/bin/python3
"""Acts on a top-level X11 window by its title, as a window manager would, without one running:
  x11_window.py state TITLE   prints "viewable", "unmapped" or "none"
  x11_window.py close TITLE   sends WM_DELETE_WINDOW, what a title bar's close button does
  x11_window.py icons TITLE   prints the sizes the window's icon comes in (_NET_WM_ICON), as "WxH ...", or "none"""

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


def icon_sizes(display, window):
    """The sizes of the icons in the window's _NET_WM_ICON: width, height, then that many pixels, each."""
    atom = x11.XInternAtom(display, b"_NET_WM_ICON", 0)
    kind, fmt, count, left, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
    if x11.XGetWindowProperty(display, window, atom, 0, 1 << 24, 0, ANY_PROPERTY_TYPE, byref(kind), byref(fmt),
                              byref(count), byref(left), byref(data)) != 0 or not data.value:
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


def main():
    command, title = sys.argv[1], sys.argv[2]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    found = windows_named(display, title)
    if command == "state":
        state = "none"
        for w in found:
            attrs = XWindowAttributes()
            x11.XGetWindowAttributes(display, w, byref(attrs))
            state = "viewable" if attrs.map_state == IS_VIEWABLE else ("unmapped" if state == "none" else state)
        print(state)
    elif command == "close":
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
        x11.XFlush(display)
        print(len(found))
    elif command == "icons":
        sizes = [size for w in found for size in icon_sizes(display, w)]
        print(" ".join(sizes) if sizes else "none")
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
