#!/bin/sh
# Runs a command inside a D-Bus session of its own with an unlocked
# gnome-keyring in a throw-away HOME, so no test touches the user's keyring.
set -eu
exec dbus-run-session -- sh -c '
  HOME=$(mktemp -d /tmp/mv-keyring-XXXXXX); export HOME
  trap "rm -rf \"$HOME\"" EXIT
  echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"' sh "$@"
