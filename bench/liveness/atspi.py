"""What the watchers share of the accessibility bus: the bus itself, and the program's
application on it, found by the program's process id."""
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
