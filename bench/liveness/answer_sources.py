"""Opens the sources of an answer as a user of the keys and a reader of the accessibility bus does.

Started by answer-sources.sh with the path of answer_sources_window, inside a session bus with an
accessibility bus, on a display of its own. Once the window has answered its question about a PDF
of 14 pages, presses Ctrl+I, finds the window 回答の根拠 on the bus and reads its list: ten
passages, nearest first, each naming the page it stands on, which must be the page whose text it
holds, in the order the question's place gives (pages 6, 7, 5, 8, 4, 9, 3, 10, 2, 11). Then
closes the program. Prints what it read and ends with status 1 when a check fails.
"""
import re
import sys
import time

from atspi import (ACCESSIBLE, accessibility_bus, application_of, end_program, main_window,
                   start_program)
from result_tools import PROPERTIES, find_object, keys, window_named

EXPECTED = [6, 7, 5, 8, 4, 9, 3, 10, 2, 11]


def main():
    program = start_program(sys.argv[1])
    try:
        line = program.stdout.readline()
        if line.strip() != "answered":
            raise SystemExit("answer-sources: the program did not answer: " + line)
        bus = accessibility_bus()
        application = application_of(bus, program.pid, "answer-sources")
        window = main_window()
        keys("windowfocus", "--sync", window)
        keys("key", "ctrl+i")
        sources = None
        end = time.monotonic() + 10
        while sources is None and time.monotonic() < end:
            sources = window_named(bus, application, "回答の根拠")
            time.sleep(0.2)
        if sources is None:
            raise SystemExit("answer-sources: Ctrl+I opened no window 回答の根拠")
        listing = find_object(bus, *sources, "回答の根拠の一覧", "list")
        if listing is None:
            raise SystemExit("answer-sources: the window has no list 回答の根拠の一覧")
        names = []
        for name, path in listing.GetChildren(dbus_interface=ACCESSIBLE):
            names.append(str(bus.get_object(name, path).Get(ACCESSIBLE, "Name",
                                                           dbus_interface=PROPERTIES)))
        failures = []
        pages = []
        for rank, text in enumerate(names, 1):
            print(text)
            found = re.match(r"(\d+)\. p\. (\d+)（距離 [\d.,]+）　Page (\d+):", text)
            if found is None:
                failures.append("an item not read as a passage: " + text)
                continue
            if int(found.group(1)) != rank:
                failures.append("rank %s in place %d" % (found.group(1), rank))
            if found.group(2) != found.group(3):
                failures.append("page %s named for the text of page %s" %
                                (found.group(2), found.group(3)))
            pages.append(int(found.group(3)))
        if pages != EXPECTED:
            failures.append("pages %s, not %s" % (pages, EXPECTED))
        print("%d passages read over the bus, their pages %s" % (len(names), pages))
        for failure in failures:
            print("FAILED: " + failure)
        keys("windowfocus", "--sync", window)
        keys("key", "ctrl+q")
        return 1 if failures else 0
    finally:
        end_program(program)


if __name__ == "__main__":
    sys.exit(main())
