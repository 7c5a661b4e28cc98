#!/bin/sh
# Runs a command inside a D-Bus session of its own with an unlocked
# gnome-keyring in a throw-away HOME, so no test touches the user's keyring.
# With MV_KEYRING_NEW=1 the daemon starts on demand and holds no keyring yet.
set -eu
exec dbus-run-session -- sh -c '
  HOME=$(mktemp -d /tmp/mv-keyring-XXXXXX); export HOME
  trap "rm -rf \"$HOME\"" EXIT
  [ -n "${MV_KEYRING_NEW:-}" ] ||
    echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"' sh "$@"
