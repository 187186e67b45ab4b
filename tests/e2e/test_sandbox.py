"""The web process that runs the site's pages is confined."""
import json
import os
from pathlib import Path

from rig import x11
from rig.desktop import wait_until
from rig.procs import helpers

# Once told to, the page computes, stores, asks the shell a command and
# reports what it got: a page that works.
PAGE = """<!doctype html><title>confined</title><script>
async function act() {
  const sum = Array.from({length: 10}, (_, i) => i * i).reduce((a, b) => a + b);
  localStorage.setItem("sum", String(sum));
  let bridge;
  try { bridge = {ok: await __BRIDGE_INTERNALS__.invoke("greet")}; }
  catch (e) { bridge = {err: String(e)}; }
  fetch("/sandbox/report", {method: "POST",
    body: JSON.stringify({sum, stored: localStorage.getItem("sum"), bridge})});
}
(function poll() {
  fetch("/sandbox/permit").then(r => r.text())
    .then(t => t === "go" ? act() : setTimeout(poll, 50));
})();
</script>"""


def status(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return line.split(":", 1)[1].strip()
    return None


def test_web_process_runs_confined(site, launch, display):
    site.page("/", PAGE)
    site.page("/sandbox/permit", "wait")
    site.routes["/sandbox/report"] = (204, {}, b"")
    program = launch()
    x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: site.requested("/sandbox/permit"), 10, message="the page to run")
    web = wait_until(lambda: helpers(program.pid, "WebKitWebProcess"), 10,
                     message="the web process")[0]
    # Its own mount namespace (the sandbox's), no new privileges, and a
    # system-call filter.
    assert os.readlink(f"/proc/{web}/ns/mnt") != os.readlink(f"/proc/{program.pid}/ns/mnt")
    assert status(web, "NoNewPrivs") == "1"
    assert status(web, "Seccomp") == "2"
    # The page still works in it: it runs, stores, reaches the shell and the site.
    site.page("/sandbox/permit", "go")
    [report] = wait_until(lambda: site.requested("/sandbox/report"), 10,
                          message="the page's report")
    assert json.loads(report["body"]) == {
        "sum": 285, "stored": "285", "bridge": {"err": "Command greet not allowed by ACL"}}
    assert helpers(program.pid, "WebKitWebProcess") == [web]
    x11.close_through_wm(x11.wait_for_window(program.pid, display.env), display.env)
    assert program.wait(timeout=10) == 0
