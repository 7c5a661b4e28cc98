#!/bin/sh
# Runs the command on a session bus of its own when none is given. Without
# one, every engine instance autolaunches a bus on the shared display, and
# parallel tests race for it (the sandbox's D-Bus proxy then fails to start).
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec "$@"; fi
exec dbus-run-session -- "$@"
