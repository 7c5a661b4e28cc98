#!/usr/bin/env python3
"""Inside the run's network namespace nothing but loopback answers: a
connection to an outside address fails at once (no route), not after a
time-out, and loopback itself works."""
import errno
import os
import socket
import sys

if os.environ.get("MV_NETNS") != "loopback":
    print("not inside tools/loopback_only.sh's namespace (MV_NETNS=%s): skipped"
          % os.environ.get("MV_NETNS", ""))
    sys.exit(77)

failures = []

names = sorted(name for _, name in socket.if_nameindex())
if names != ["lo"]:
    failures.append("interfaces other than loopback: %s" % names)

# Documentation addresses: never anyone's service, routed like any other.
for family, address in ((socket.AF_INET, ("192.0.2.1", 443)),
                        (socket.AF_INET6, ("2001:db8::1", 443))):
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
    except OSError:
        continue  # no IPv6 in this kernel: nothing to reach either
    with s:
        s.setblocking(False)
        # A route would give EINPROGRESS; only "no route" settles it here.
        code = s.connect_ex(address)
        if code != errno.ENETUNREACH:
            failures.append("connecting to %s gave %s, not ENETUNREACH"
                            % (address[0], errno.errorcode.get(code, code)))

with socket.create_server(("127.0.0.1", 0)) as server:
    port = server.getsockname()[1]
    with socket.create_connection(("127.0.0.1", port), timeout=30):
        server.accept()[0].close()

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
