#!/usr/bin/python3
"""Drags files onto a point of the screen as a file manager does, from a program of its own:
  drag_files.py X Y URI...
  drag_files.py --from FX,FY X Y
A small GTK window offers the URIs as text/uri-list (the target a file manager's drag carries); the
pointer, driven through the XTest extension as a person's hand would drive it, presses on that window,
moves to X,Y (screen coordinates) and lets go there. The drag between the two programs is the X
server's real drag and drop (XDND). Prints one JSON line {"dropped": bool, "asked": [targets],
"released": ms} once the drag ended: whether the target took the drop, which targets the target asked
the data of, and when the button went up (milliseconds since the epoch). With
--from there is no window of its own: the hand presses at FX,FY, on whatever is there (a drag that
another program starts itself), drags to X,Y and lets go, and "dropped" is null."""

import ctypes
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

SIZE = 80
STEPS = 24
STEP_MS = 30
WAIT_STEPS = 300  # at most 9 s at the target before the release


class Hand:
    """The pointer, moved and pressed through XTest on a connection of its own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the display")
        self.released = None  # when the button went up after the press, in ms since the epoch

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.display)
        if not down and self.released is None:
            self.released = time.time() * 1000


def plan_of(hand, start, target, accepted, wait_steps=WAIT_STEPS):
    """The steps of the hand: press at the start, a few pixels (a drag starts past a threshold), then
    across to the target in small moves (each an XDND position), small moves there until the target
    has accepted the drag (`accepted()`; at most `wait_steps`), and the release. A step answers whether
    the hand goes on to the next one."""
    plan = [lambda: hand.move(*start), lambda: hand.button(True)]
    for i in range(1, STEPS + 1):
        x = start[0] + (target[0] - start[0]) * i / STEPS
        y = start[1] + (target[1] - start[1]) * i / STEPS
        plan.append(lambda x=x, y=y: hand.move(x, y))
    waited = [0]

    def wait():
        # Each move is a new position, which a target still getting ready answers afresh.
        waited[0] += 1
        hand.move(target[0] + waited[0] % 2, target[1])
        return waited[0] >= wait_steps or (waited[0] >= 4 and accepted())

    plan += [wait, lambda: hand.move(*target), lambda: hand.button(False)]
    plan += [lambda: None] * 10  # the drop is taken
    return plan


def run(plan, on_end=None):
    def step():
        if not plan:
            if on_end:
                on_end()
            return False
        if plan[0]() is not False:
            plan.pop(0)
        return True

    GLib.timeout_add(STEP_MS, step)


def main():
    args = sys.argv[1:]
    start = None
    if args[0] == "--from":
        start = tuple(int(v) for v in args[1].split(","))
        args = args[2:]
    target = (int(args[0]), int(args[1]))
    uris = args[2:]
    hand = Hand()
    if start is not None:
        # A drag the other program starts is not seen from here: the hand rests 1.5 s at the target.
        run(plan_of(hand, start, target, lambda: False, wait_steps=50), Gtk.main_quit)
        Gtk.main()
        hand.button(False)
        print(json.dumps({"dropped": None, "asked": [], "released": hand.released}))
        return

    asked = []
    outcome = {"dropped": False}

    window = Gtk.Window(title="drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_set_target_list(targets)

    def on_get(_widget, _context, data, _info, _time):
        asked.append(data.get_target().name())
        data.set_uris(uris)

    def on_end(_widget, context):
        # A drop the target accepted has its action; a refused one ends with none ("drag-failed" too).
        outcome["dropped"] = outcome.get("failed") is None
        GLib.timeout_add(200, Gtk.main_quit)

    def on_failed(_widget, _context, result):
        outcome["failed"] = int(result)
        return False

    box.connect("drag-data-get", on_get)
    box.connect("drag-end", on_end)
    box.connect("drag-failed", on_failed)

    drags = []
    box.connect("drag-begin", lambda _widget, context: drags.append(context))

    def accepted():
        # The target's last answer to a position took the drag, with an action.
        return bool(drags) and drags[-1].get_selected_action() != 0

    # The plan's end does not end the program: the drag's end does.
    plan = plan_of(hand, (SIZE // 2, SIZE // 2), target, accepted)

    def begin():
        run(plan)
        return False

    window.connect("map-event", lambda *_a: GLib.timeout_add(300, begin))

    # Gives up when the drag never ended (the pointer missed the window, or the target never answered).
    def give_up():
        outcome["timeout"] = True
        Gtk.main_quit()
        return False

    GLib.timeout_add(20000, give_up)
    window.show_all()
    Gtk.main()
    hand.button(False)
    told = {"dropped": outcome["dropped"], "asked": asked, "released": hand.released}
    if outcome.get("timeout"):
        told["timeout"] = True
    print(json.dumps(told))


if __name__ == "__main__":
    main()
