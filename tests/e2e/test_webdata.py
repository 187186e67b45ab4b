"""Web data that must survive: the login, site storage and downloads."""
import os
import shutil
import signal
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

from rig import x11
from rig.desktop import Profile, Program, wait_until
from rig.site import SITE_HOST

# Run one stores a value in localStorage and IndexedDB, then logs in; every
# step is confirmed to the site.
SETUP = """<!doctype html><title>setup</title><script>
(async () => {
  localStorage.setItem('k', 'local-value');
  await new Promise((ok, fail) => {
    const open = indexedDB.open('fernlake-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onsuccess = () => {
      const tx = open.result.transaction('s', 'readwrite');
      tx.objectStore('s').put('idb-value', 'k');
      tx.oncomplete = ok;
      tx.onerror = fail;
    };
    open.onerror = fail;
  });
  await fetch('/login', {method: 'POST'});
  await fetch('/confirmed');
})();
</script>"""

# Later runs report what they find.
CHECK = """<!doctype html><title>check</title><script>
(async () => {
  const idb = await new Promise(ok => {
    const open = indexedDB.open('fernlake-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onsuccess = () => {
      const get = open.result.transaction('s').objectStore('s').get('k');
      get.onsuccess = () => ok(String(get.result));
      get.onerror = () => ok('error');
    };
    open.onerror = () => ok('error');
  });
  const q = new URLSearchParams({ls: String(localStorage.getItem('k')), idb});
  await fetch('/report?' + q);
})();
</script>"""

LOGIN = (200, {"Content-Type": "text/plain",
               "Set-Cookie": "session=s3cret; Max-Age=86400; Path=/; Secure; HttpOnly"}, "ok")


def session_and_stored_cookie(handler):
    """A log-in that sets a session cookie and, beside it, a stored one."""
    handler.send_response(200)
    handler.send_header("Set-Cookie", "transient=1; Path=/; Secure")
    handler.send_header("Set-Cookie", "kept=1; Max-Age=86400; Path=/; Secure")
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Length", "2")
    handler.end_headers()
    handler.wfile.write(b"ok")


LOGIN_WITH_SESSION_COOKIE = (200, {}, session_and_stored_cookie)


def report(site):
    hits = site.requested("/report")
    if not hits:
        return None
    query = hits[-1]["path"].split("?", 1)[1]
    return dict(p.split("=", 1) for p in query.split("&"))


def home_cookie(site):
    hits = site.requested("/")
    return hits[-1]["headers"].get("Cookie", "") if hits else None


def run_until(launch, display, profile, done, env=None):
    program = launch(profile=profile, env=env)
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(done, 20, message="the page's report")
    return program, window


def close(program, window, display):
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=10) == 0


@pytest.fixture
def profile():
    """One home directory kept across the program runs of a test."""
    p = Profile()
    yield p
    p.close()


def log_in(site, launch, display, profile, login=LOGIN, env=None):
    """A run that stores values and logs in; returns once the site has
    confirmed the login."""
    site.page("/", SETUP)
    site.routes["/login"] = login
    site.page("/confirmed", "ok")
    return run_until(launch, display, profile, lambda: site.requested("/confirmed"), env=env)


def come_back(site, launch, display, profile):
    """The next run, reporting what it finds; the site's log starts afresh."""
    site.requests.clear()
    site.page("/", CHECK)
    return run_until(launch, display, profile, lambda: report(site))


def test_login_and_storage_survive_a_restart(site, launch, display, profile):
    # Closed as soon as the site has confirmed the login: a normal exit
    # writes out what the engine still holds.
    program, window = log_in(site, launch, display, profile)
    close(program, window, display)
    cookies = (profile.root / "data" / "com.fernlake" / "cookies").read_text()
    assert "session\ts3cret" in cookies

    program, window = come_back(site, launch, display, profile)
    assert "session=s3cret" in home_cookie(site)
    assert report(site) == {"ls": "local-value", "idb": "idb-value"}
    close(program, window, display)


def test_confirmed_login_survives_sigkill(site, launch, display, profile):
    program, _ = log_in(site, launch, display, profile)
    os.killpg(program.pid, signal.SIGKILL)
    program.wait(timeout=10)

    program, window = come_back(site, launch, display, profile)
    assert "session=s3cret" in home_cookie(site)
    close(program, window, display)


def test_session_cookie_ends_with_the_program(site, launch, display, profile):
    program, window = log_in(site, launch, display, profile, login=LOGIN_WITH_SESSION_COOKIE)
    # The run held both cookies: the request after the log-in sent them.
    [confirmed] = site.requested("/confirmed")
    assert sorted(confirmed["headers"].get("Cookie", "").split("; ")) == ["kept=1", "transient=1"]
    close(program, window, display)
    program, window = come_back(site, launch, display, profile)
    # The next run sends the stored cookie, and only that one.
    assert home_cookie(site) == "kept=1"
    close(program, window, display)


def test_deleted_data_directory_starts_afresh(site, launch, display, profile):
    program, window = log_in(site, launch, display, profile)
    close(program, window, display)
    data_dir = profile.root / "data" / "com.fernlake"
    assert data_dir.is_dir()

    # The engine's helper processes may still be finishing their writes.
    def removed():
        shutil.rmtree(data_dir, ignore_errors=True)
        return not data_dir.exists()
    wait_until(removed, 10, message="the data directory to go")

    program, window = come_back(site, launch, display, profile)
    assert home_cookie(site) == ""
    assert report(site) == {"ls": "null", "idb": "undefined"}
    assert data_dir.is_dir()
    close(program, window, display)


def reachable_by_another_user(paths):
    """The paths an unprivileged account can read (a directory: list or
    enter), or None where this run cannot act as another user."""
    probe = subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c",
         'for f; do if [ -r "$f" ] || { [ -d "$f" ] && [ -x "$f" ]; }; then echo "$f"; fi; done',
         "sh", *map(str, paths)], capture_output=True, text=True)
    if probe.returncode != 0:
        return None
    return set(probe.stdout.splitlines())


# (XDG_DATA_HOME under the profile, whether the data directory is there
# already, made by an earlier version under umask 022)
PRIVATE_DATA = {
    "data home present": ("data", False),
    "data home missing": ("data/new/share", False),
    "left open by an earlier run": ("data", True),
}


@pytest.mark.parametrize("case", PRIVATE_DATA)
def test_the_login_is_the_users_alone(site, launch, display, profile, case):
    """With the usual umask, another account on the machine reaches neither
    the cookies nor the stores: every directory the program makes for them
    is 0700, and one an earlier run left open is closed."""
    data_home_rel, earlier = PRIVATE_DATA[case]
    data_home = profile.root / data_home_rel
    data_dir = data_home / "com.fernlake"
    # Everything up to the deepest directory that was there is open to
    # all, so the program's own modes are the only barrier.
    for p in (profile.root, profile.root / "data"):
        p.chmod(0o755)
    beside = profile.root / "data" / "beside.txt"
    beside.write_text("anyone may read this")
    beside.chmod(0o644)
    if earlier:
        data_dir.mkdir(mode=0o755)
        data_dir.chmod(0o755)
    old_umask = os.umask(0o022)
    try:
        program, window = log_in(site, launch, display, profile,
                                 env={"XDG_DATA_HOME": str(data_home)})
    finally:
        os.umask(old_umask)
    close(program, window, display)
    assert "session\ts3cret" in (data_dir / "cookies").read_text()
    # The data directory and the parents the program made for it.
    made = [p for p in (data_dir, *data_dir.parents)
            if p.is_relative_to(profile.root / "data") and p != profile.root / "data"]
    assert {p.name: oct(p.stat().st_mode & 0o777) for p in made} == \
        {p.name: "0o700" for p in made}
    stores = [p for p in data_dir.rglob("*") if p.is_file()]
    assert any("localstorage" in str(p).lower() for p in stores), stores
    assert any("indexeddb" in str(p).lower() for p in stores), stores
    reached = reachable_by_another_user([beside, data_dir, *stores])
    if reached is not None:
        assert reached == {str(beside)}


def test_relative_data_home_falls_back_to_the_home_directory(site, launch, display):
    program = launch(env={"XDG_DATA_HOME": "relative/data"})
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    home = program.profile.root
    assert (home / ".local" / "share" / "com.fernlake").is_dir()
    assert not (home / "relative").exists()
    close(program, window, display)


def test_data_directory_that_cannot_be_created_is_fatal(display, bus):
    profile = Profile()
    blocker = profile.root / "not-a-dir"
    blocker.write_text("a file where the data home should be")
    env = display.child_env({**profile.env, "XDG_DATA_HOME": str(blocker),
                             "DBUS_SESSION_BUS_ADDRESS": bus.address})
    from Xlib import X, display as xdisplay
    conn = xdisplay.Display(display.env["DISPLAY"])
    root = conn.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    conn.sync()
    program = Program(os.environ["FERNLAKE_BIN"], env, cwd=profile.root)
    try:
        assert program.wait(timeout=20) == 101
        assert program.stderr == (b"Failed to setup app: error encountered during setup hook: "
                                  b"Not a directory\n")
        assert program.stdout == b""
        # No window of any kind was mapped on the way.
        conn.sync()
        mapped = []
        while conn.pending_events():
            ev = conn.next_event()
            if ev.type in (X.MapNotify, X.MapRequest):
                mapped.append(ev.window.id)
        assert mapped == []
    finally:
        conn.close()
        program.close()
        profile.close()


def download_page(names, together=False):
    frames = "\n".join(f"'/files/{n}'," for n in names)
    return f"""<!doctype html><title>downloads</title><script>
    const files = [{frames}];
    const one = src => new Promise(ok => {{
      const f = document.createElement('iframe');
      f.src = src;
      document.body.appendChild(f);
      setTimeout(ok, 700);
    }});
    addEventListener('load', async () => {{
      if ({'true' if together else 'false'}) files.forEach(one);
      else for (const f of files) await one(f);
    }});
    </script><body></body>"""


def serve_file(site, name, content):
    site.routes[f"/files/{name}"] = (200, {
        "Content-Type": "application/octet-stream",
        "Content-Disposition": f'attachment; filename="{name}"'}, content)


def download_profile():
    profile = Profile()
    (profile.root / "config" / "user-dirs.dirs").write_text(
        '# written by the test\nXDG_DOWNLOAD_DIR="$HOME/Downloads here"\n')
    dl = profile.root / "Downloads here"
    dl.mkdir()
    return profile, dl


def listing(dl):
    return sorted(p.name for p in dl.iterdir() if not p.name.endswith(".wkdownload"))


def everything(root):
    """Every entry under root with its content, the engine's stores left out."""
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root)
        if rel.parts[0] in ("data", "cache"):
            continue
        out[str(rel)] = ("link" if p.is_symlink() else "dir" if p.is_dir() else p.read_bytes())
    return out


def settled(dl, expected, timeout=20):
    try:
        wait_until(lambda: listing(dl) == expected and not list(dl.glob("*.wkdownload")),
                   timeout, message="the downloads")
    except TimeoutError:
        assert sorted(p.name for p in dl.iterdir()) == expected


def test_downloads_never_overwrite(site, launch, display):
    profile, dl = download_profile()
    try:
        (dl / "report.tar.gz").write_bytes(b"kept")
        serve_file(site, "data.csv", "a,b\n1,2\n")
        serve_file(site, "report.tar.gz", "new report")
        site.page("/", download_page(["data.csv", "data.csv", "report.tar.gz"]))
        program = launch(profile=profile)
        window = x11.wait_for_window(program.pid, display.env)
        expected = ["data (1).csv", "data.csv", "report (1).tar.gz", "report.tar.gz"]
        settled(dl, expected)
        assert (dl / "data.csv").read_text() == "a,b\n1,2\n"
        assert (dl / "data (1).csv").read_text() == "a,b\n1,2\n"
        assert (dl / "report.tar.gz").read_bytes() == b"kept"
        assert (dl / "report (1).tar.gz").read_text() == "new report"
        close(program, window, display)
    finally:
        profile.close()


def test_downloads_of_one_name_started_together(site, launch, display):
    profile, dl = download_profile()
    try:
        serve_file(site, "same.bin", "x" * 100000)
        site.page("/", download_page(["same.bin"] * 3, together=True))
        program = launch(profile=profile)
        window = x11.wait_for_window(program.pid, display.env)
        expected = ["same (1).bin", "same (2).bin", "same.bin"]
        settled(dl, expected)
        for name in expected:
            assert (dl / name).stat().st_size == 100000
        close(program, window, display)
    finally:
        profile.close()


def files_holding(root, marker):
    """Every regular file under root whose bytes contain marker."""
    found = []
    for p in root.rglob("*"):
        try:
            if p.is_file() and not p.is_symlink() and marker in p.read_bytes():
                found.append(str(p.relative_to(root)))
        except OSError:  # gone meanwhile, or not ours to read
            pass
    return sorted(found)


BROKEN_BYTES = b"part of a download that never ends " * 300


def test_failed_download_leaves_no_file(site, launch, display):
    """A download cut off leaves nothing anywhere: not its reserved name,
    not the engine's partial file, not its bytes, in the download directory,
    the profile's data and cache, or the program's temporary directory.
    Judged once the next download, started only after the cut, is in."""
    profile, dl = download_profile()
    try:
        # The rig gives the program no TMPDIR of its own (it would use
        # /tmp); here it gets one inside the profile, which the look covers.
        tmp = profile.root / "tmp"
        tmp.mkdir()
        reset = threading.Event()
        # The engine has set up its destination and partial file by the
        # time it reads the body, however soon the cut comes.
        send_and_reset = site.reset_midway({
            "Content-Type": "application/octet-stream",
            "Content-Disposition": 'attachment; filename="broken.bin"',
            "Content-Length": str(10 * len(BROKEN_BYTES))}, BROKEN_BYTES)

        def broken(handler):
            send_and_reset(handler)
            reset.set()

        def answer_after_the_reset(handler):
            reset.wait(20)
            handler.send_response(200)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
        site.routes["/files/broken.bin"] = (200, {}, broken)
        site.routes["/after-reset"] = (200, {}, answer_after_the_reset)
        fine_bytes = b"a download that completes"
        serve_file(site, "fine.txt", fine_bytes)
        site.page("/", """<!doctype html><title>downloads</title><script>
            const frame = src => {
              const f = document.createElement('iframe');
              f.src = src;
              document.body.appendChild(f);
            };
            addEventListener('load', async () => {
              frame('/files/broken.bin');
              await fetch('/after-reset');
              frame('/files/fine.txt');
            });
            </script><body></body>""")
        program = launch(profile=profile, env={"TMPDIR": str(tmp)})
        window = x11.wait_for_window(program.pid, display.env)
        wait_until(lambda: (dl / "fine.txt").is_file() and
                   (dl / "fine.txt").read_bytes() == fine_bytes, 20,
                   message="the download after the cut")
        assert reset.is_set()
        # The look finds a complete download's bytes where they are ...
        assert files_holding(profile.root, fine_bytes) == [f"{dl.name}/fine.txt"]
        # ... and nothing of the cut one anywhere.
        assert files_holding(profile.root, BROKEN_BYTES[:64]) == []
        assert sorted(str(p.relative_to(profile.root)) for p in profile.root.rglob("*")
                      if "broken" in p.name or p.name.endswith(".wkdownload")
                      or p.name.startswith(".goutputstream")) == []
        assert sorted(p.name for p in dl.iterdir()) == ["fine.txt"]
        close(program, window, display)
    finally:
        profile.close()


def test_page_made_data_url_download_is_named_unknown(site, launch, display):
    """Links in the main window never reach data: addresses, so the case
    arises in a pop-up, which has no guard but shares the downloads."""
    profile, dl = download_profile()
    try:
        site.page("/", """<!doctype html><title>opener</title>
            <a href="/maker" target="_blank" style="display:block;height:100vh">open</a>
            <script>addEventListener('load', () => fetch('/ready'))</script>""")
        site.page("/maker", """<!doctype html><title>maker</title><script>
            addEventListener('load', () => {
              const a = document.createElement('a');
              a.href = 'data:text/csv,made%2Cby%2Cthe%2Cpage';
              a.download = '';
              document.body.appendChild(a);
              a.click();
            });</script><body></body>""")
        site.page("/ready", "")
        program = launch(profile=profile)
        window = x11.wait_for_window(program.pid, display.env)
        wait_until(lambda: site.requested("/ready"), 10, message="the home page, laid out")
        x11.click(window, 1, display.env)
        wait_until(lambda: site.requested("/maker"), 10, message="the pop-up's page")
        settled(dl, ["Unknown.csv"])
        assert (dl / "Unknown.csv").read_text() == "made,by,the,page"
        close(program, window, display)
    finally:
        profile.close()


@pytest.mark.parametrize("value", ["true", "TRUE", "1", "yes", "true ", "", None],
                         ids=["true", "TRUE", "1", "yes", "true-space", "empty", "unset"])
def test_automation_only_for_exactly_true(site, display, bus, value):
    """WebKitWebDriver gets a session only for exactly "true"; with any other
    value, or none, the program starts as usual."""
    from selenium.common.exceptions import SessionNotCreatedException
    from rig.webdriver import Driver
    from conftest import binary

    profile = Profile()
    base = {k: v for k, v in display.child_env({**profile.env,
                                                "DBUS_SESSION_BUS_ADDRESS": bus.address}).items()
            if k != "SHELL_WEBVIEW_AUTOMATION"}
    env = base if value is None else {**base, "SHELL_WEBVIEW_AUTOMATION": value}
    program = None
    try:
        if value == "true":
            driver = Driver(binary(), base, automation=value)
            try:
                driver.session.get(f"https://{SITE_HOST}/")
                assert driver.session.title == "Fernlake home"
                assert driver.session.execute_script("return location.pathname") == "/"
            finally:
                driver.close()
        else:
            with pytest.raises(SessionNotCreatedException):
                Driver(binary(), base, automation=value).close()
        # Started the usual way with the same value: window, home page, exit 0.
        site.requests.clear()
        program = Program(binary(), env, cwd=profile.root)
        window = x11.wait_for_window(program.pid, display.env)
        wait_until(lambda: site.requested("/"), 10, message="the home page request")
        close(program, window, display)
        assert program.stdout == b"" and program.stderr == b""
    finally:
        if program:
            program.close()
        profile.close()


LONG_ASCII = "a" * 296 + ".txt"
LONG_UTF8 = "\U0001F600" * 74 + ".txt"  # 296 bytes and a 4-byte extension
HOSTILE_NAMES = [  # (Content-Disposition, what is saved)
    ('attachment; filename=""', "Unknown.bin"),
    ('attachment; filename="."', "Unknown (1).bin"),
    ('attachment; filename=".."', "Unknown (2).bin"),
    ('attachment; filename="../escape.txt"', "escape.txt"),
    ('attachment; filename="/abs.txt"', "abs.txt"),
    ('attachment; filename="a/b.txt"', "b.txt"),
    ('attachment; filename=".hidden"', "hidden"),
    ("attachment; filename*=UTF-8''%E2%80%AEtxt.exe", "_txt.exe"),
    (f'attachment; filename="{LONG_ASCII}"', None),
    ("attachment; filename*=UTF-8''" + urllib.parse.quote(LONG_UTF8), None),
]


def test_hostile_download_names(site, launch, display):
    """Each is saved, whole, in a new file directly inside an empty download
    directory, which is still there afterwards; nothing else changes."""
    profile, dl = download_profile()
    try:
        paths = []
        for i, (disposition, _) in enumerate(HOSTILE_NAMES):
            site.routes[f"/files/{i}.bin"] = (200, {"Content-Type": "application/octet-stream",
                                                   "Content-Disposition": disposition},
                                              f"content {i}")
            paths.append(f"{i}.bin")
        site.page("/", download_page(paths))
        outside = {p: p.exists() for p in (Path("/abs.txt"), Path("/escape.txt"),
                                           profile.root / "escape.txt", profile.root / "b.txt")}
        before = everything(profile.root)
        program = launch(profile=profile)
        window = x11.wait_for_window(program.pid, display.env)
        # The longest name the engine can still write next to its partial
        # file, less room for " (999)".
        room = os.pathconf(dl, "PC_NAME_MAX") - len(".wkdownload") - len(".txt") - 6
        expected = {saved or ("a" * room + ".txt" if i == 8 else
                              "\U0001F600" * (room // 4) + ".txt"): f"content {i}"
                    for i, (_, saved) in enumerate(HOSTILE_NAMES)}

        def contents():
            try:
                return {p.name: p.read_text() for p in dl.iterdir()}
            except FileNotFoundError:  # a partial file renamed meanwhile
                return None
        try:
            wait_until(lambda: contents() == expected, 30, message="the downloads")
        except TimeoutError:
            assert dl.is_dir(), "the download directory is gone"
            assert contents() == expected
        assert all(p.is_file() and not p.is_symlink() for p in dl.iterdir())
        after = everything(profile.root)
        assert {k: v for k, v in after.items() if not k.startswith(dl.name + "/")} == before
        assert {p: p.exists() for p in outside} == outside
        close(program, window, display)
    finally:
        profile.close()


def test_entries_at_the_partial_name_are_never_written_through(site, launch, display):
    """The engine writes NAME.wkdownload and renames it to NAME. Whatever
    already sits at that partial name (a link out, a dangling link, a
    directory, a file) is left alone, and the download is saved whole under
    the next numbered name."""
    profile, dl = download_profile()
    try:
        outside = profile.root / "bashrc"
        outside.write_bytes(b"the user's own file")
        nowhere = profile.root / "made-through-a-link"
        in_the_way = {
            "report.pdf.wkdownload": lambda p: p.symlink_to(outside),
            "notes.txt.wkdownload": lambda p: p.symlink_to(nowhere),
            "data.csv.wkdownload": lambda p: p.mkdir(),
            "plain.bin.wkdownload": lambda p: p.write_bytes(b"left over"),
        }
        for name, make in in_the_way.items():
            make(dl / name)
        names = [n[:-len(".wkdownload")] for n in in_the_way]
        for i, name in enumerate(names):
            serve_file(site, name, f"content {i}")
        before = everything(profile.root)
        site.page("/", download_page(names))
        program = launch(profile=profile)
        window = x11.wait_for_window(program.pid, display.env)
        expected = {f"{Path(n).stem} (1){Path(n).suffix}": f"content {i}"
                    for i, n in enumerate(names)}

        def saved():
            try:
                return {p.name: p.read_text() for p in dl.iterdir()
                        if p.name not in in_the_way and p.is_file() and not p.is_symlink()}
            except (FileNotFoundError, IsADirectoryError):
                return None
        try:
            wait_until(lambda: saved() == expected, 20, message="the numbered downloads")
        except TimeoutError:
            pass  # what went wrong is told below
        # Once they are in: the link's target kept its bytes, nothing
        # appeared where the dangling link points, no link took a
        # download's place, and nothing but the numbered files was added.
        assert outside.read_bytes() == b"the user's own file"
        assert not nowhere.exists()
        assert [p.name for p in dl.iterdir() if p.is_symlink() and p.name not in in_the_way] == []
        after = everything(profile.root)
        assert {k: after.get(k) for k in before} == before
        assert saved() == expected
        assert set(after) - set(before) == {f"{dl.name}/{n}" for n in expected}
        close(program, window, display)
    finally:
        profile.close()
