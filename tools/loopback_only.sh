#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback, so
# nothing it starts (the program asks its built-in update host at every
# start) reaches past this machine. MV_NETNS tells what it runs in:
# "loopback", or "none" where no namespace could be made.
#   tools/loopback_only.sh COMMAND [ARGS...]
set -euo pipefail
if [ -n "${MV_NETNS:-}" ]; then
  exec "$@"
fi
# Abstract Unix sockets (D-Bus, X) belong to a network namespace: start the
# display and the session bus inside, not before.
up='ip link set lo up && exec "$@"'
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  MV_NETNS=loopback exec unshare --net -- bash -c "$up" bash "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
  MV_NETNS=loopback exec unshare --user --map-root-user --net -- bash -c "$up" bash "$@"
fi
echo "WARNING: this run is NOT isolated from the network: no network namespace" \
  "could be made (run as root, or allow unprivileged user namespaces)." >&2
MV_NETNS=none exec "$@"
