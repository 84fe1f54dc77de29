#!/usr/bin/python3
"""The program's native windows as assistive technology sees and works them.

    native_ui.py press LABEL      presses the push button LABEL of an open dialog or alert
    native_ui.py read             prints the open dialogs and alerts, as a JSON list of
                                  {texts, buttons}: their labels' texts and buttons' names
    native_ui.py menu             prints the entries of the open popup menus, as a JSON list
    native_ui.py find TEXT        prints where on screen the page shows TEXT (the element whose name
                                  or own text holds it), as JSON {x, y, width, height}
    native_ui.py click X Y        a right click at the screen point X, Y (through the X server)
    native_ui.py shot FILE        writes the whole screen to FILE as PNG

Works over the session's accessibility bus (the AT-SPI registry). Only "find" reads the page in
the web view; the others search the program's own native windows, never the web view, whose
page may be the very thing that does not answer.
Exits 0 when done, 1 while there is nothing of the kind on screen, 2 when accessibility cannot
be reached.
"""

import json
import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:
    print(f"no accessibility library: {error}", file=sys.stderr)
    sys.exit(2)

PROGRAM = "cairnote"
QUESTION_ROLES = {Atspi.Role.DIALOG, Atspi.Role.ALERT}
MENU_ENTRY_ROLES = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM}


def shows(node, text):
    """Whether the node's name or its own text (not its children's) holds the text."""
    if text in (node.get_name() or ""):
        return True
    try:
        return "Text" in node.get_interfaces() and text in (Atspi.Text.get_text(node, 0, -1) or "")
    except GLib.Error:
        return False


def children(node):
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield child


def program_windows():
    for app in children(Atspi.get_desktop(0)):
        if (app.get_name() or "").lower() == PROGRAM:
            yield from children(app)


def find_all(node, wanted):
    if wanted(node):
        yield node
    for child in children(node):
        yield from find_all(child, wanted)


def press(label):
    for window in program_windows():
        if window.get_role() not in QUESTION_ROLES:
            continue
        for button in find_all(window, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == label):
            # The press closes the window: nothing of it can be read afterwards.
            print(f'pressing "{label}" in "{window.get_name()}"')
            Atspi.Action.do_action(button, 0)
            return 0
    return 1


def read():
    shown = []
    for window in program_windows():
        if window.get_role() not in QUESTION_ROLES:
            continue
        texts = [n.get_name() or Atspi.Text.get_text(n, 0, -1) for n in find_all(window, lambda n: n.get_role() == Atspi.Role.LABEL)]
        buttons = [n.get_name() for n in find_all(window, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON)]
        shown.append({"texts": [t for t in texts if t], "buttons": buttons})
    if not shown:
        return 1
    print(json.dumps(shown, ensure_ascii=False))
    return 0


def menu():
    entries = []
    for window in program_windows():
        # The main window holds the web view; a popup menu is a window of its own.
        if window.get_role() == Atspi.Role.FRAME:
            continue
        entries += [n.get_name() for n in find_all(window, lambda n: n.get_role() in MENU_ENTRY_ROLES)]
    if not entries:
        return 1
    print(json.dumps(entries, ensure_ascii=False))
    return 0


def find(text):
    for window in program_windows():
        if window.get_role() != Atspi.Role.FRAME:
            continue
        # The element itself rather than one holding it: the smallest box that shows the text.
        boxes = [n.get_extents(Atspi.CoordType.SCREEN) for n in find_all(window, lambda n: shows(n, text))]
        boxes = [box for box in boxes if box.width > 0 and box.height > 0]
        if boxes:
            box = min(boxes, key=lambda b: b.width * b.height)
            print(json.dumps({"x": box.x, "y": box.y, "width": box.width, "height": box.height}))
            return 0
    return 1


def click(x, y):
    Atspi.generate_mouse_event(int(x), int(y), "b3c")
    return 0


def shot(file):
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    screen = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(screen, 0, 0, screen.get_width(), screen.get_height())
    picture.savev(file, "png", [], [])
    return 0


def main():
    commands = {"press": (press, 1), "read": (read, 0), "menu": (menu, 0), "find": (find, 1), "click": (click, 2), "shot": (shot, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != 2 + commands[sys.argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    run, _ = commands[sys.argv[1]]
    try:
        return run(*sys.argv[2:])
    except Exception as error:  # noqa: BLE001 - a fault here is no "not on screen yet"
        print(f"{sys.argv[1]} failed: {error!r}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
