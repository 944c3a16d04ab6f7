"""Uses the window's result tools as a user of the keys and a reader of the accessibility bus does.

Started by result-tools.sh with the program's path and a folder for the files it saves, inside a
session bus with an accessibility bus, on a display of its own. Shows the tree of product 4 of the
demo database, finds a part's name in it (Ctrl+F) and reads the count from the bus, saves the
tree as text and as CSV (Ctrl+S, the save dialog answered by keys) and checks both files against
the text the bus gives, prints it to a PDF file (Ctrl+P, the preview and the print dialog
answered over the bus) and reads the file's text back, shows a second tree and steps back to the
first (Alt+Left), then ends the program (Ctrl+Q). Prints what it checked and ends with
status 1 when a check fails.
"""
import csv
import os
import subprocess
import sys
import time
import unicodedata

import dbus

from atspi import ACCESSIBLE, accessibility_bus, application_of

TEXT = "org.a11y.atspi.Text"
EDITABLE_TEXT = "org.a11y.atspi.EditableText"
ACTION = "org.a11y.atspi.Action"
PROPERTIES = dbus.PROPERTIES_IFACE


def find_object(bus, name, path, wanted, role=None, depth=0):
    """The first object under (name, path) whose accessible name is `wanted` (any, for None)
    and whose role is `role` (any, for None)."""
    node = bus.get_object(name, path)
    try:
        label = str(node.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES, timeout=5))
        children = node.GetChildren(dbus_interface=ACCESSIBLE, timeout=5)
        if (wanted is None or label == wanted) and (
                role is None or node.GetRoleName(dbus_interface=ACCESSIBLE) == role):
            return node
    except dbus.exceptions.DBusException:
        return None
    if depth < 14:
        for child_name, child_path in children:
            found = find_object(bus, child_name, child_path, wanted, role, depth + 1)
            if found is not None:
                return found
    return None


def window_named(bus, application, title):
    """The application's top-level window of that title, as (bus name, path)."""
    node = bus.get_object(*application)
    for name, path in node.GetChildren(dbus_interface=ACCESSIBLE):
        if str(bus.get_object(name, path).Get(ACCESSIBLE, "Name",
                                              dbus_interface=PROPERTIES)) == title:
            return name, path
    return None


def keys(*arguments):
    subprocess.run(["xdotool"] + list(arguments[:1]) +
                   (["--delay", "30"] if arguments[0] == "type" else []) + list(arguments[1:]),
                   check=True)
    time.sleep(0.4)


def search_form(text):
    """Latin letters in one case, full-width Latin letters and digits as half-width ones."""
    return "".join(unicodedata.normalize("NFKC", c).lower()
                   if "\uff10" <= c <= "\uff5a" or c < "\u0250" else c for c in text)


def wait_for(check, what, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("result-tools: " + what)


def main():
    program_path, folder = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([program_path], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    bus = accessibility_bus()
    application = application_of(bus, program.pid, "result-tools")
    time.sleep(1.5)
    failures = []

    def check(ok, text):
        print(("ok    " if ok else "FAIL  ") + text)
        if not ok:
            failures.append(text)

    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                             "^Brackenfold \\("], capture_output=True, text=True,
                            check=True).stdout.split()[0]
    keys("windowfocus", "--sync", window)
    # The product list has the focus at the start: its id, then Return shows its tree.
    keys("type", "4")
    keys("key", "Escape")  # the offers' pop-up, if up
    keys("key", "Return")
    result = wait_for(lambda: find_object(bus, *application, "結果"), "no result area")
    tree = wait_for(lambda: str(result.GetText(0, -1, dbus_interface=TEXT)) or None,
                    "the tree was not shown")
    check(tree.startswith("製品名：4\n"), "the tree of product 4 is shown")

    keys("key", "ctrl+f")
    keys("type", "m3")
    expected = search_form(tree).count("m3")
    edit = wait_for(lambda: find_object(bus, *application, "結果の中を検索"), "no find bar")
    count = wait_for(lambda: str(edit.Get(ACCESSIBLE, "Description", dbus_interface=PROPERTIES))
                     if "…" not in str(edit.Get(ACCESSIBLE, "Description",
                                                 dbus_interface=PROPERTIES)) else None,
                     "the count never came")
    check(count == "1 / %d 件" % expected,
          "the find bar counts %r, the text holds %d matches" % (count, expected))
    keys("key", "Escape")

    text_file = os.path.join(folder, "tree.txt")
    keys("key", "ctrl+s")
    keys("key", "ctrl+a")
    keys("type", text_file)
    keys("key", "Return")
    wait_for(lambda: os.path.exists(text_file), "the text file was not written")
    with open(text_file, "rb") as saved:
        check(saved.read() == tree.encode("utf-8"), "the saved text is the area's, byte for byte")

    csv_file = os.path.join(folder, "tree.csv")
    # Without a window manager the focus does not come back by itself once a dialog has closed.
    keys("windowfocus", "--sync", window)
    keys("key", "ctrl+s")
    keys("key", "ctrl+a")
    keys("type", csv_file)
    keys("key", "Return")
    wait_for(lambda: os.path.exists(csv_file), "the CSV file was not written")
    with open(csv_file, newline="", encoding="utf-8-sig") as saved:
        rows = list(csv.reader(saved))
    lines = [line for line in tree.split("\n")[1:] if line]
    check(len(rows) == len(lines) + 1, "the CSV has a row per line of the tree (%d)" % len(lines))
    check(rows[0][:3] == ["製品ID", "階層", "部品名"] and len(rows[0]) == 7, "its header")
    names = [line.split("\u3000")[-1] for line in lines]
    check([row[2] for row in rows[1:]] == names, "each row names its part, in order")
    check(all(row[0] == "4" for row in rows[1:]), "each row names the product")

    # Ctrl+P: the preview, its Print, the print dialog's printer to a PDF file at our path, and
    # the text of that file (pdftotext) holds every line under a header on every page.
    pdf_file = os.path.join(folder, "tree.pdf")
    keys("windowfocus", "--sync", window)
    keys("key", "ctrl+p")
    preview = wait_for(lambda: window_named(bus, application, "Print Preview"), "no preview")
    # Qt's own tool button runs its dialog inside the call: no reply is awaited.
    find_object(bus, *preview, "Print", role="push button").DoAction(
        0, dbus_interface=ACTION, ignore_reply=True)
    dialog = wait_for(lambda: window_named(bus, application, "Print"), "no print dialog")
    find_object(bus, *dialog, "Output file:", role="text").SetTextContents(
        pdf_file, dbus_interface=EDITABLE_TEXT)
    find_object(bus, *dialog, "Print", role="push button").DoAction(
        0, dbus_interface=ACTION, ignore_reply=True)
    wait_for(lambda: os.path.exists(pdf_file) and
             subprocess.run(["pdfinfo", pdf_file], capture_output=True).returncode == 0,
             "the PDF file was not written")
    printed = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf_file, "-"], capture_output=True,
                             text=True, check=True).stdout
    # pdftotext makes the ideographic space a blank and drops the indentation.
    printed_lines = {line.strip() for line in printed.split("\n")}
    check(all(line.replace("\u3000", " ").strip() in printed_lines for line in lines),
          "the PDF's text holds every line of the tree")
    pages = printed.split("\f")[:-1] if printed.endswith("\f") else printed.split("\f")
    check(all("階層図 4" in page and "%d / %d" % (n + 1, len(pages)) in page
              for n, page in enumerate(pages)),
          "each of its %d pages is headed by the tree's name and its number" % len(pages))

    # A second tree, product 1, by the bus as a reader's user picks it; then Alt+Left steps back
    # to the first, named in the area's description.
    finder = find_object(bus, *application, None, role="combo box")  # the product list
    edit = bus.get_object(*finder.GetChildAtIndex(finder.Get(
        ACCESSIBLE, "ChildCount", dbus_interface=PROPERTIES) - 1, dbus_interface=ACCESSIBLE))
    edit.SetTextContents("1", dbus_interface=EDITABLE_TEXT)
    find_object(bus, *application, "階層図表示ボタン").DoAction(0, dbus_interface=ACTION)
    wait_for(lambda: str(result.GetText(0, -1, dbus_interface=TEXT)).startswith("製品名：1\n"),
             "the tree of product 1 was not shown")
    keys("windowfocus", "--sync", window)
    keys("key", "alt+Left")
    back = wait_for(lambda: str(result.GetText(0, -1, dbus_interface=TEXT)) == tree,
                    "Alt+Left did not bring the first tree back")
    described = str(result.Get(ACCESSIBLE, "Description", dbus_interface=PROPERTIES))
    check(back and described.startswith("1 / 2: 階層図 4"),
          "Alt+Left shows the first tree again, described as %r" % described)

    keys("windowfocus", "--sync", window)
    keys("key", "ctrl+q")
    try:
        status = program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()
        raise SystemExit("result-tools: Ctrl+Q did not end the program")
    check(status == 0, "the program ended with status 0")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
