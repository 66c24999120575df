#!/usr/bin/python3
"""A freedesktop notification service for tests: takes the name org.freedesktop.Notifications on the bus of
DBUS_SESSION_BUS_ADDRESS, writes every Notify call as one JSON line to the file given, answers with an id,
prints READY once it owns the name, and runs until SIGTERM.

usage: notification_listener.py OUTPUT_FILE
"""
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.out = out
        self.last = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        record = {"app": str(app), "replaces": int(replaces), "icon": str(icon), "summary": str(summary),
                  "body": str(body), "hints": {str(k): (int(v) if isinstance(v, (dbus.Byte, int)) else str(v))
                                               for k, v in hints.items()},
                  "timeout": int(timeout)}
        self.out.write(json.dumps(record) + "\n")
        self.out.flush()
        return dbus.UInt32(self.last)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-listener", "tessaly", "1", "1.2")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    out = open(sys.argv[1], "a", encoding="utf-8")
    service = Notifications(bus, out)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("READY", flush=True)
    loop.run()
    del name, service
    return 0


if __name__ == "__main__":
    sys.exit(main())
