"""The web process that runs the site's pages is confined."""
import os
from pathlib import Path

from rig import x11
from rig.desktop import wait_until
from rig.procs import helpers


def status(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return line.split(":", 1)[1].strip()
    return None


def test_web_process_runs_confined(site, launch, display):
    program = launch()
    x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    web = wait_until(lambda: helpers(program.pid, "WebKitWebProcess"), 10,
                     message="the web process")[0]
    # Its own mount namespace (the sandbox's), no new privileges, and a
    # system-call filter.
    assert os.readlink(f"/proc/{web}/ns/mnt") != os.readlink(f"/proc/{program.pid}/ns/mnt")
    assert status(web, "NoNewPrivs") == "1"
    assert status(web, "Seccomp") == "2"
    # The page still works in it.
    assert program.proc.poll() is None
    x11.close_through_wm(x11.wait_for_window(program.pid, display.env), display.env)
    assert program.wait(timeout=10) == 0
