#!/usr/bin/python3
"""A scripted service manager on a private bus, for the process tree's tests.

usage: scripted_service_manager.py ADDRESS RESULT [CGROUP_PARENT]

Owns org.freedesktop.systemd1 on the bus at ADDRESS and answers StartTransientUnit:
it prints the call and its properties as one JSON line, moves the listed processes
into CGROUP_PARENT/UNIT (a cgroup v2 folder) when one is given, and ends the job with
RESULT ("done", "failed"). Prints "ready" once it owns the name.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="StartTransientUnit">
      <arg name="name" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="properties" type="a(sv)" direction="in"/>
      <arg name="aux" type="a(sa(sv))" direction="in"/>
      <arg name="job" type="o" direction="out"/>
    </method>
    <signal name="JobRemoved">
      <arg type="u"/><arg type="o"/><arg type="s"/><arg type="s"/>
    </signal>
  </interface>
</node>
"""

address, result = sys.argv[1], sys.argv[2]
parent = sys.argv[3] if len(sys.argv) > 3 else None
jobs = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global jobs
    name, mode, properties, aux = parameters.unpack()
    print(json.dumps({"method": method, "name": name, "mode": mode,
                      "properties": dict(properties), "aux": aux}), flush=True)
    if parent and result == "done":
        folder = os.path.join(parent, name)
        os.mkdir(folder)
        for pid in dict(properties).get("PIDs", []):
            with open(os.path.join(folder, "cgroup.procs"), "w") as procs:
                procs.write(str(pid))
    jobs += 1
    job = "/org/freedesktop/systemd1/job/%d" % jobs
    invocation.return_value(GLib.Variant("(o)", (job,)))
    connection.emit_signal(None, "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "JobRemoved",
                           GLib.Variant("(uoss)", (jobs, job, name, result)))


bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/systemd1", info, on_call, None, None)
loop = GLib.MainLoop()


def on_name(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.systemd1",
                               Gio.BusNameOwnerFlags.NONE, on_name, lambda *_: loop.quit())
# Ends with the bus, which the test ends.
bus.connect("closed", lambda *_: loop.quit())
loop.run()
