#!/usr/bin/python3
"""Watches a window from outside while it works: how long the window takes to answer the window
manager's _NET_WM_PING, and an accessibility query over AT-SPI.

It is the window manager of the display itself (it maps what asks to be mapped), so that the
pings' replies, which clients send to the root window, come to it. Run by
bench/window-liveness.sh, which starts the display and the buses; the command to watch is given
as arguments and must print "set-up starts" and "set-up ends" on its standard output.
"""

import os
import select
import subprocess
import sys
import threading
import time

import dbus

from atspi import accessibility_bus, find_application
from Xlib import X, display as xdisplay, protocol

PING_EVERY = 0.02  # seconds between pings (one outstanding at a time)
QUERY_EVERY = 0.02


class Phase:
    """Which part of the run we are in, set by the watched program's output."""

    def __init__(self):
        self.lock = threading.Lock()
        self.during = False
        self.over = False


def become_window_manager(disp):
    disp.screen().root.change_attributes(
        event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    disp.sync()


def watch_pings(disp, pid, phase, result):
    net_wm_ping = disp.intern_atom("_NET_WM_PING")
    wm_protocols = disp.intern_atom("WM_PROTOCOLS")
    net_wm_pid = disp.intern_atom("_NET_WM_PID")
    disp.sync()
    window = None
    outstanding = None  # (serial, sent at)
    serial = 0
    longest = 0.0
    next_ping = time.monotonic()
    while True:
        with phase.lock:
            if phase.over:
                break
            during = phase.during
        now = time.monotonic()
        if window is not None and outstanding is None and now >= next_ping:
            serial += 1
            event = protocol.event.ClientMessage(
                window=window, client_type=wm_protocols,
                data=(32, [net_wm_ping, serial, window.id, 0, 0]))
            window.send_event(event, event_mask=0)
            disp.flush()
            outstanding = (serial, now)
        if outstanding is not None and during:
            longest = max(longest, now - outstanding[1])
        select.select([disp.fileno()], [], [], 0.005)
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.MapRequest:
                event.window.map()
                value = event.window.get_full_property(net_wm_pid, X.AnyPropertyType)
                if window is None and value is not None and value.value[0] == pid:
                    window = event.window
            elif event.type == X.ConfigureRequest:
                event.window.configure(x=event.x, y=event.y, width=event.width,
                                       height=event.height)
            elif event.type == X.ClientMessage and event.client_type == wm_protocols:
                fmt, data = event.data
                if data[0] == net_wm_ping and outstanding and data[1] == outstanding[0]:
                    if during:
                        longest = max(longest, time.monotonic() - outstanding[1])
                        result["pings"] = result.get("pings", 0) + 1
                    outstanding = None
                    next_ping = time.monotonic() + PING_EVERY
        result["ping"] = longest


def watch_queries(pid, phase, result):
    bus = accessibility_bus()
    application = None
    while application is None:
        with phase.lock:
            if phase.over:
                return
        found = find_application(bus, pid)
        if found is not None:
            application = bus.get_object(*found)
        else:
            time.sleep(0.2)
    longest = 0.0
    while True:
        with phase.lock:
            if phase.over:
                break
            during = phase.during
        start = time.monotonic()
        try:
            application.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=60)
        except dbus.exceptions.DBusException:
            break  # the program has ended
        took = time.monotonic() - start
        if during:
            longest = max(longest, took)
            result["queries"] = result.get("queries", 0) + 1
            result["query"] = longest
        time.sleep(QUERY_EVERY)


def main():
    disp = xdisplay.Display()
    disp.set_error_handler(lambda error, request: None)  # a ping to a window that just closed
    become_window_manager(disp)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, text=True, env=env)
    phase = Phase()
    result = {}
    pings = threading.Thread(target=watch_pings, args=(disp, program.pid, phase, result))
    queries = threading.Thread(target=watch_queries, args=(program.pid, phase, result))
    pings.start()
    queries.start()
    for line in program.stdout:
        sys.stdout.write(line)
        with phase.lock:
            if line.startswith("set-up starts"):
                phase.during = True
            elif line.startswith("set-up ends"):
                phase.during = False
    program.wait()
    with phase.lock:
        phase.over = True
    pings.join()
    queries.join()
    print("longest _NET_WM_PING reply during the set-up: %.0f ms (%d pings)"
          % (result.get("ping", float("nan")) * 1000, result.get("pings", 0)))
    print("longest accessibility query during the set-up: %.0f ms (%d queries)"
          % (result.get("query", float("nan")) * 1000, result.get("queries", 0)))
    return program.returncode


if __name__ == "__main__":
    sys.exit(main())
