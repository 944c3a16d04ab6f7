"""Asks where a part is used as a user of the keys and a reader of the accessibility bus does.

Started by where-used.sh with the path of where_used_window, inside a session bus with an
accessibility bus, on a display of its own. Shows the tree of product 1 by keys, puts the caret on
its first part's line over the bus, presses Ctrl+U and reads the result area: it must be the text
that the program made from every product's own tree (the places of that name in each, read off
their lines). Then puts the caret on the second product's line of it and presses Return: that
product's tree must show, its line of the part's first place selected. Ends the program (Ctrl+Q).
Prints what it checked and ends with status 1 when a check fails.
"""
import sys
import time

from atspi import accessibility_bus, application_of, end_program, main_window, start_program
from result_tools import TEXT, find_object, keys

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def wait_for(get, what, wait=20.0):
    end = time.monotonic() + wait
    while time.monotonic() < end:
        value = get()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("where-used: " + what)


def caret_to_line(area, text, number):
    """The caret at the start of line `number` (0: the first) of the area's text."""
    offset = sum(len(line) + 1 for line in text.split("\n")[:number])
    area.SetCaretOffset(offset, dbus_interface=TEXT)


def main():
    program = start_program(sys.argv[1])
    try:
        told = [program.stdout.readline().strip() for _ in range(3)]
        expected_path = told[1].split(" ", 1)[1]
        with open(expected_path, encoding="utf-8") as file:
            expected = file.read()
        bus = accessibility_bus()
        application = application_of(bus, program.pid, "where-used")
        window = main_window()
        keys("windowfocus", "--sync", window)
        keys("type", "1")
        keys("key", "Escape")
        keys("key", "Return")
        area = wait_for(lambda: find_object(bus, *application, "結果"), "no result area")
        tree = wait_for(lambda: str(area.GetText(0, -1, dbus_interface=TEXT))
                        .startswith("製品名：1\n") and str(area.GetText(0, -1, dbus_interface=TEXT)),
                        "the tree of product 1 was not shown")
        caret_to_line(area, tree, 1)
        keys("key", "ctrl+u")
        uses = wait_for(lambda: str(area.GetText(0, -1, dbus_interface=TEXT))
                        if str(area.GetText(0, -1, dbus_interface=TEXT)).startswith("使用先：")
                        else None, "Ctrl+U showed no where-used list")
        check(uses == expected, "the places are those of every product's own tree (%d lines)"
              % uses.count("\n"))
        check(int(told[2].split()[1]) >= 3, "the part is used by %s products" % told[2].split()[1])

        lines = uses.split("\n")
        product_lines = [i for i, line in enumerate(lines) if line.startswith("製品：")]
        second = product_lines[1]
        product_id = lines[second][len("製品："):].split(",")[0]
        caret_to_line(area, uses, second)
        keys("key", "Return")
        shown = wait_for(lambda: str(area.GetText(0, -1, dbus_interface=TEXT))
                         if str(area.GetText(0, -1, dbus_interface=TEXT)).startswith(
                             "製品名：" + product_id + "\n") else None,
                         "Return showed no tree of product " + product_id)
        start, end = area.GetSelection(0, dbus_interface=TEXT)
        selected = shown[int(start):int(end)]
        part = lines[0][len("使用先："):]
        check(selected.endswith("\u3000" + part) and shown.find(selected) == int(start),
              "the tree of product %s shows with its first %s selected" % (product_id, part))
        keys("windowfocus", "--sync", window)
        keys("key", "ctrl+q")
        return 1 if failures else 0
    finally:
        end_program(program)


if __name__ == "__main__":
    sys.exit(main())
