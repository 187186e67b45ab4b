"""Faults the program meets in use: its web process killed, the data
directory's disk full, the download directory missing or unwritable, the
site unreachable or its certificate wrong. (The program itself killed with
SIGKILL and restarted keeping the login: test_webdata.py,
test_confirmed_login_survives_sigkill.)"""
import contextlib
import os
import signal
import subprocess
import time

import pytest
from selenium.common.exceptions import WebDriverException

from rig import x11
from rig.catchall import PlainHttp, certificate, serving
from rig.desktop import Profile, wait_until
from rig.figures import record
from rig.pages import doc
from rig.procs import helpers
from rig.web_process import RETRY_HORIZON_S, WebProcessEnd
from rig.site import SITE_HOST, Site
from test_webdata import CHECK, LOGIN, SETUP, home_cookie, report, serve_file

HOME = f"https://{SITE_HOST}/"


def alive_with_window(program, display, window):
    assert program.proc.poll() is None, "the program ended"
    assert x11.visible_windows(program.pid, display.env) == [window]


def close(program, window, display):
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=15) == 0


@contextlib.contextmanager
def mounted(*args, target):
    subprocess.run(["mount", *args, str(target)], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", "-l", str(target)], check=True)


# ---- The web process.

def test_killed_web_process_leaves_the_shell_and_its_window(site, launch, display):
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    wait_until(lambda: helpers(program.pid, "WebKitWebProcess"), 10, message="the web process")
    end = WebProcessEnd(program.pid)
    # What a retry would add to: one web process, one home page request.
    assert helpers(program.pid, "WebKitWebProcess") == [end.web]
    assert len(site.requested("/")) == 1
    os.kill(end.web, signal.SIGKILL)
    end.wait()
    # Whatever the program does on the news, at once or on a timer within
    # the quiet window, has run after this.
    end.settle(window, display.env)
    alive_with_window(program, display, window)
    # Nothing tries again: no other web process, no second home page.
    assert end.started_since() == {}, "another web process started"
    assert helpers(program.pid, "WebKitWebProcess") == []
    assert len(site.requested("/")) == 1
    # The window still takes the window manager's close, and the program
    # ends normally.
    close(program, window, display)
    record("faults", "web process killed (SIGKILL)", "the shell and its window stay; nothing "
           f"starts again within {RETRY_HORIZON_S:g} s; it closes normally")


# ---- The data directory's disk full.

# The second run writes to everything it can while the disk is full: new
# cookies, local storage and IndexedDB; it reports what the page saw.
WRITE_WHEN_FULL = """<!doctype html><title>full</title><script>
(async () => {
  const seen = {before: String(localStorage.getItem('k'))};
  try { localStorage.setItem('k', 'changed'); localStorage.setItem('big', 'x'.repeat(1 << 20));
        seen.ls = 'ok'; } catch (e) { seen.ls = e.name; }
  seen.idb = await new Promise(ok => {
    const open = indexedDB.open('fernlake-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onsuccess = () => {
      const tx = open.result.transaction('s', 'readwrite');
      tx.objectStore('s').put('changed', 'k');
      tx.objectStore('s').put('y'.repeat(2 << 20), 'big');
      tx.oncomplete = () => ok('ok');
      tx.onerror = tx.onabort = () => ok(String(tx.error && tx.error.name));
    };
    open.onerror = () => ok('open ' + String(open.error && open.error.name));
  });
  await fetch('/more-cookies', {method: 'POST'});
  await fetch('/report-full?' + new URLSearchParams(seen));
})();
</script>"""


def more_cookies(handler):
    """36 kB of new cookies, more than the disk has room for."""
    handler.send_response(200)
    for i in range(12):
        handler.send_header("Set-Cookie", f"pad{i}={'p' * 3000}; Max-Age=86400; Path=/; Secure")
    handler.send_header("Content-Length", "2")
    handler.end_headers()
    handler.wfile.write(b"ok")


def fill(directory):
    """Writes a file in the directory until its disk has no byte left."""
    with open(directory / "filler", "wb", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            while True:
                try:
                    f.write(b"\0" * size)
                except OSError:
                    break
    return directory / "filler"


def local_storage_files(data_dir):
    return sorted(p.name for p in (data_dir / "localstorage").glob("*.localstorage"))


def runs_on_a_full_disk(site, launch, display):
    """Run one logs in and stores values on a disk with room; run two starts
    with the disk full and writes to everything it can; run three, with room
    again, reports what it finds. Returns what was seen, asserting nothing:
    each test below judges its own part."""
    profile = Profile()
    data_home = profile.root / "data"
    data_dir = data_home / "com.fernlake"
    cookies = data_dir / "cookies"
    out = {"exits": [], "alive_on_full_disk": None}

    def close_and_record(program, window):
        x11.close_through_wm(window, display.env)
        out["exits"].append(program.wait(timeout=15))

    try:
        with mounted("-t", "tmpfs", "-o", "size=24m,mode=0700", "tmpfs", target=data_home):
            site.page("/", SETUP)
            site.routes["/login"] = LOGIN
            site.page("/confirmed", "ok")
            program = launch(profile=profile)
            window = x11.wait_for_window(program.pid, display.env)
            wait_until(lambda: site.requested("/confirmed"), 20, message="the login")
            close_and_record(program, window)
            out["cookies_before"] = cookies.read_bytes()
            out["local_storage_before"] = local_storage_files(data_dir)

            filler = fill(data_home)
            out["free_when_full"] = os.statvfs(data_home).f_bavail
            site.requests.clear()
            site.page("/", WRITE_WHEN_FULL)
            site.routes["/more-cookies"] = (200, {}, more_cookies)
            site.routes["/report-full"] = (204, {}, b"")
            program = launch(profile=profile)
            window = x11.wait_for_window(program.pid, display.env)
            [seen] = wait_until(lambda: site.requested("/report-full"), 20,
                                message="the page's writes")
            out["seen"] = dict(p.split("=", 1) for p in seen["path"].split("?", 1)[1].split("&"))
            out["cookie_on_full_disk"] = home_cookie(site)
            time.sleep(1.5)
            out["alive_on_full_disk"] = (
                program.proc.poll() is None and
                x11.visible_windows(program.pid, display.env) == [window])
            close_and_record(program, window)
            out["cookies_after"] = cookies.read_bytes()
            out["local_storage_after"] = local_storage_files(data_dir)

            filler.unlink()
            site.requests.clear()
            site.page("/", CHECK)
            program = launch(profile=profile)
            window = x11.wait_for_window(program.pid, display.env)
            out["found"] = wait_until(lambda: report(site), 20, message="the check page's report")
            out["cookie_after_restart"] = home_cookie(site)
            close_and_record(program, window)
        return out
    finally:
        profile.close()


def test_full_data_disk_keeps_the_login_and_indexeddb(site, launch, display):
    r = runs_on_a_full_disk(site, launch, display)
    assert b"session\ts3cret" in r["cookies_before"]
    assert r["free_when_full"] == 0
    # On the full disk: the login still sent, no crash, the window stays.
    assert "session=s3cret" in r["cookie_on_full_disk"]
    assert r["alive_on_full_disk"]
    assert r["exits"] == [0, 0, 0]
    # The cookies from before are all still stored, and sent after a restart.
    assert set(r["cookies_before"].splitlines()) <= set(r["cookies_after"].splitlines())
    assert "session=s3cret" in r["cookie_after_restart"]
    # IndexedDB holds the value from before or the one written since.
    assert r["found"]["idb"] in ("idb-value", "changed")
    record("faults", "data directory's disk full (24 MiB tmpfs, filled)",
           "no crash; the login and IndexedDB kept",
           cookies_file_bytes=f"{len(r['cookies_before'])} before, {len(r['cookies_after'])} after",
           page_saw=", ".join(f"{k}={v}" for k, v in r["seen"].items()),
           after_restart=f"IndexedDB {r['found']['idb']}")


@pytest.mark.xfail(strict=True, raises=AssertionError, reason=(
    "the engine's own loss: started on a full disk it reads none of the site's local storage "
    "(run two reads null where run one stored a value), then deletes its local storage "
    "database file, so after a restart with room the value is gone; a bare WebKitGTK window "
    "(bench/bare_window: the engine's default context, no code of this shell) does exactly "
    "the same (null in run two, the file gone, null after the restart), while IndexedDB on "
    "the same disk, and local storage on a disk with room (test_webdata.py), are kept"))
def test_full_data_disk_keeps_local_storage(site, launch, display):
    r = runs_on_a_full_disk(site, launch, display)
    # The known fault needs a value stored on disk by run one: checked apart,
    # so that nothing else can pass for it.
    if r["local_storage_before"] != [f"https_{SITE_HOST}_0.localstorage"]:
        pytest.fail(f"run one stored no local storage: {r['local_storage_before']}")
    record("faults", "local storage on the full disk (24 MiB tmpfs, filled)",
           "the value stored before the disk filled is still there after a restart with room",
           page_saw=", ".join(f"{k}={v}" for k, v in r["seen"].items()),
           database_files=f"{len(r['local_storage_before'])} before, "
                          f"{len(r['local_storage_after'])} after",
           after_restart=f"localStorage {r['found']['ls']}")
    assert r["found"]["ls"] in ("local-value", "changed")


# ---- Downloads that cannot be written.

# The page downloads one file per step, each when the test opens its step.
STEPPED_DOWNLOADS = """<!doctype html><title>downloads</title><script>
const files = FILES;
addEventListener('load', async () => {
  for (let i = 0; i < files.length; i++) {
    while ((await fetch('/step/' + i)).status !== 200)
      await new Promise(ok => setTimeout(ok, 100));
    const f = document.createElement('iframe');
    f.src = '/files/' + files[i];
    document.body.appendChild(f);
  }
});
</script><body></body>"""


def set_download_dir(profile, value):
    (profile.root / "config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{value}"\n')


def tree(root):
    """Every file under root with its content, the engine's stores left out."""
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root)
        if rel.parts[0] in ("data", "cache") or not p.is_file():
            continue
        out[str(rel)] = p.read_bytes()
    return out


def test_downloads_that_cannot_be_written(site, launch, display):
    profile = Profile()
    root = profile.root
    readonly = root / "Read-only"
    readonly.mkdir()
    (readonly / "kept.csv").write_bytes(b"kept")
    (root / "blocker").write_bytes(b"a file where the directory should be")
    good = root / "Downloads"
    good.mkdir()
    # (case, download directory, file the site sends)
    steps = [("missing directory", "$HOME/Missing", "missing.csv"),
             ("read-only directory (bind mount)", "$HOME/Read-only", "kept.csv"),
             ("a file in the way", "$HOME/blocker", "blocked.csv"),
             ("writable directory, afterwards", "$HOME/Downloads", "after.csv")]
    for _, _, name in steps:
        serve_file(site, name, f"new content of {name}")
    site.page("/", STEPPED_DOWNLOADS.replace("FILES", repr([s[2] for s in steps])))
    try:
        with mounted("--bind", str(readonly), target=readonly):
            subprocess.run(["mount", "-o", "remount,bind,ro", str(readonly)], check=True)
            set_download_dir(profile, steps[0][1])
            program = launch(profile=profile)
            window = x11.wait_for_window(program.pid, display.env)
            outcomes = []
            for i, (case, where, name) in enumerate(steps):
                set_download_dir(profile, where)
                expected = tree(root)
                site.routes[f"/step/{i}"] = (200, {"Content-Type": "text/plain"}, "go")
                wait_until(lambda: site.requested(f"/files/{name}"), 20,
                           message=f"the download of {name}")
                if where.endswith("Downloads"):
                    wait_until(lambda: (good / name).exists() and
                               not list(good.glob("*.wkdownload")) and
                               (good / name).read_bytes() == f"new content of {name}".encode(),
                               10, message="the download that can be written")
                    expected[f"Downloads/{name}"] = f"new content of {name}".encode()
                else:
                    time.sleep(1.5)
                alive_with_window(program, display, window)
                # Nothing overwritten, no stray or partial file anywhere.
                assert tree(root) == expected, case
                outcomes.append(case)
            assert not (root / "Missing").exists()
            close(program, window, display)
        record("faults", "download directory missing, read-only or a file",
               "each download fails; nothing overwritten, no stray file; the next one to a "
               "writable directory completes", steps=len(steps))
    finally:
        profile.close()


# ---- The site unreachable or its certificate wrong.

ERROR_PAGE = "return [location.href, document.body.innerText, " \
             "performance.getEntriesByType('resource').length]"


def wrong_certificates():
    return {
        "certificate for another name": lambda: certificate(["other.localhost"], []),
        "self-signed certificate": lambda: certificate([SITE_HOST], [], signed=False),
    }


@pytest.mark.parametrize("case", ["nothing listening", *wrong_certificates()])
def test_site_unreachable_or_untrusted_shows_the_engines_error_page(driven, case):
    plain = PlainHttp()
    server = None
    try:
        if case != "nothing listening":
            with serving(wrong_certificates()[case]()):
                server = Site()
            server.page("/", doc("home"))
        session = driven(page_load_timeout=10).session
        message = ("Could not connect to fernlake.localhost: Connection refused"
                   if server is None else "Unacceptable TLS certificate")
        def shown():
            try:
                return session.execute_script(ERROR_PAGE)[1] == message
            except WebDriverException:  # the error page replaced the document meanwhile
                return False
        wait_until(shown, 10, message="the error page")
        time.sleep(0.5)
        # The engine's own page in place of the home page: an empty
        # document with the message, nothing it loads.
        assert session.current_url == HOME
        assert session.execute_script(ERROR_PAGE) == ["about:blank", message, 0]
        # No request reached the site, nor plain http anywhere.
        assert (server.requests if server else []) == []
        assert plain.requests == []
        record("faults", f"site: {case}", f"the engine's error page: \"{message}\"; "
               "nothing requested")
    finally:
        plain.close()
        if server:
            server.close()
