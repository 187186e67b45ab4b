"""A program's accessible tree, read over the accessibility bus of a test's
session bus (the program must run without NO_AT_BRIDGE=1)."""
import json
import os
import subprocess

# Run apart from the test process, so the bus address it is given is the
# one pyatspi connects to.
_SCRIPT = r"""
import json, sys
import pyatspi
pid = int(sys.argv[1])
found = []
def walk(node, depth):
    if depth > 16:
        return
    found.append((node.getRoleName(), node.name,
                  node.getState().contains(pyatspi.STATE_SHOWING)))
    if node.getRoleName() == "document web":
        return  # the page's own tree
    for child in node:
        if child is not None:
            walk(child, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        walk(app, 0)
print(json.dumps(found))
"""


def tree(pid, bus_address):
    """[(role, name, showing)] of every accessible of the process, in order."""
    res = subprocess.run(["/usr/bin/python3", "-c", _SCRIPT, str(pid)],
                         env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus_address},
                         capture_output=True, text=True, timeout=60, check=True)
    return [tuple(item) for item in json.loads(res.stdout)]
