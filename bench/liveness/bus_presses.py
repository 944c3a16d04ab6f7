"""Presses every button of the program's window over the accessibility bus and times each call.

Started by bus-presses.sh with the program's path, inside a session bus with an accessibility
bus. Prints one line per call and ends with status 1 when one took 1 s or more.
"""
import os
import subprocess
import sys
import time

import dbus

from atspi import ACCESSIBLE, accessibility_bus, application_of

ACTION = "org.a11y.atspi.Action"
PUSH_BUTTON = 43
LIMIT = 1.0


def buttons(bus, name, path, depth=0):
    """Every push button under the object, as (its name, its object)."""
    found = []
    node = bus.get_object(name, path)
    try:
        role = node.GetRole(dbus_interface=ACCESSIBLE, timeout=5)
        label = str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE, timeout=5))
        children = node.GetChildren(dbus_interface=ACCESSIBLE, timeout=5)
    except dbus.exceptions.DBusException:
        return found
    if role == PUSH_BUTTON:
        found.append((label, node))
    if depth < 12:
        for child_name, child_path in children:
            found += buttons(bus, child_name, child_path, depth + 1)
    return found


def windows(bus, application):
    node = bus.get_object(*application)
    return [(str(bus.get_object(n, p).Get(ACCESSIBLE, "Name",
                                          dbus_interface=dbus.PROPERTIES_IFACE)), (n, p))
            for n, p in node.GetChildren(dbus_interface=ACCESSIBLE)]


def press(node, label, slowest):
    start = time.monotonic()
    try:
        node.DoAction(0, dbus_interface=ACTION, timeout=10)
        outcome = "returned"
    except dbus.exceptions.DBusException as error:
        # A disabled button offers no press: Qt's bridge then has no action to run.
        outcome = ("refused (disabled)" if error.get_dbus_name().endswith("UnknownObject")
                   else "failed: " + error.get_dbus_name())
    took = time.monotonic() - start
    print("DoAction %-24s %s after %4.0f ms" % (label, outcome, took * 1000))
    slowest.append(took)


def close_other_windows(bus, application, main_title, slowest):
    """Presses the closing button (OK or Cancel) of every window but the main one."""
    for _ in range(50):
        others = [(title, where) for title, where in windows(bus, application)
                  if not title.startswith(main_title)]
        if others:
            break
        time.sleep(0.1)
    for title, where in others:
        for label, node in buttons(bus, *where):
            if label in ("OK", "Cancel"):
                press(node, "%s (%s)" % (label, title or "box"), slowest)
                break
    time.sleep(0.5)


def main():
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    bus = accessibility_bus()
    application = application_of(bus, program.pid, "bus-presses")
    time.sleep(1.0)
    main_title = "Brackenfold ("
    main_window = [where for title, where in windows(bus, application)
                   if title.startswith(main_title)][0]
    controls = dict(buttons(bus, *main_window))
    slowest = []
    # No product chosen: an error box. Then the file dialog, cancelled: an info box. Then the
    # buttons that are off at the start, and last 終了.
    for label, opens_a_window in [("階層図表示ボタン", True), ("ファイルの選択", True),
                                  ("mp3->文字起こしボタン", False), ("文書利用RAGボタン", False),
                                  ("質問を実行", False)]:
        press(controls[label], label, slowest)
        if opens_a_window:
            close_other_windows(bus, application, main_title, slowest)
            if label == "ファイルの選択":  # its cancel is told in an info box
                close_other_windows(bus, application, main_title, slowest)
    press(controls["終了"], "終了", slowest)
    try:
        status = program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()
        raise SystemExit("bus-presses: 終了 did not end the program")
    print("program ended with status %d; slowest call %.0f ms" % (status, max(slowest) * 1000))
    return 0 if max(slowest) < LIMIT and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
