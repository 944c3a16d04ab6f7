"""What the watchers share of the accessibility bus: the bus itself, and the program's
application on it, found by the program's process id."""
import os
import subprocess
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"


def accessibility_bus():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    return dbus.bus.BusConnection(address)


def find_application(bus, pid):
    """The (bus name, path) of the application of process `pid`; None while it has not joined
    (the registry starts on demand)."""
    try:
        root = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for name, path in root.GetChildren(dbus_interface=ACCESSIBLE):
            owner = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                      "s", (name,))
            if owner == pid:
                return name, path
    except dbus.exceptions.DBusException:
        pass
    return None


def application_of(bus, pid, who, wait=20.0):
    """find_application, tried for `wait` seconds; `who` names the watcher that gives up."""
    end = time.monotonic() + wait
    while time.monotonic() < end:
        application = find_application(bus, pid)
        if application is not None:
            return application
        time.sleep(0.2)
    raise SystemExit(who + ": the program never joined the accessibility bus")


def start_program(path):
    """The program at `path`, on this watcher's display and buses, its accessibility on, in
    Japanese; its standard output is the watcher's to read."""
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               LANG="ja_JP.UTF-8")
    return subprocess.Popen([path], env=env, stdout=subprocess.PIPE, text=True)


def end_program(program):
    """Waits a while for the program to end, then ends it."""
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()


def main_window():
    """The X window id of the program's main window, once it shows."""
    return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                           "^Brackenfold \\("], capture_output=True, text=True,
                          check=True).stdout.split()[0]
