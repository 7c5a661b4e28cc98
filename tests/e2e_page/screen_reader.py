#!/usr/bin/python3
"""Reads what a screen reader sees of one program's windows (its child processes'
too), for the end-to-end tests: each line on stdin asks for the controls and
texts now, answered with one JSON line. Usage: screen_reader.py PID [--once] [--extents]
--once reads once, without waiting for a line; --extents adds each node's
place on the screen, [x, y, width, height]."""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])
ONCE = '--once' in sys.argv[2:]
EXTENTS = '--extents' in sys.argv[2:]
# Deep enough for the page's own nesting; a bound against a broken tree.
MAX_DEPTH = 60


def node(a):
  states = a.get_state_set()
  out = {'role': a.get_role_name(), 'name': a.get_name() or ''}
  out['states'] = [s.value_nick for s in states.get_states()]
  if states.contains(Atspi.StateType.FOCUSED):
    out['focused'] = True
  if not states.contains(Atspi.StateType.SENSITIVE):
    out['disabled'] = True
  interfaces = a.get_interfaces()
  if 'Text' in interfaces:
    out['text'] = Atspi.Text.get_text(a, 0, -1)
  if EXTENTS and 'Component' in interfaces:
    r = Atspi.Component.get_extents(a, Atspi.CoordType.SCREEN)
    out['extents'] = [r.x, r.y, r.width, r.height]
  return out


def walk(a, depth, out):
  try:
    n = node(a)
  except GLib.Error:
    return  # gone while we looked: the next read sees the new tree
  if n is None or depth > MAX_DEPTH:
    return
  out.append(n)
  for i in range(a.get_child_count()):
    c = a.get_child_at_index(i)
    if c is not None:
      walk(c, depth + 1, out)


def ours(pid):
  # The program and its children: its dialogs run in a helper process.
  for _ in range(MAX_DEPTH):
    if pid == PID:
      return True
    try:
      with open(f'/proc/{pid}/stat') as f:
        pid = int(f.read().rsplit(')', 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
      return False
    if pid <= 1:
      return False
  return False


def read():
  # Handle the bus's pending events and drop what was cached, so the read
  # sees windows opened since the last one.
  while GLib.MainContext.default().iteration(False):
    pass
  desktop = Atspi.get_desktop(0)
  desktop.clear_cache()
  out = []
  for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
      if app is None or not ours(app.get_process_id()):
        continue
      app.clear_cache()
      for j in range(app.get_child_count()):
        w = app.get_child_at_index(j)
        if w is not None:
          walk(w, 0, out)
    except GLib.Error:
      continue
  return out


if ONCE:
  sys.stdout.write(json.dumps(read()) + '\n')
else:
  for _ in sys.stdin:
    sys.stdout.write(json.dumps(read()) + '\n')
    sys.stdout.flush()
