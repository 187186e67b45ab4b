"""Only the main window's top-level document has the page bridge. Pop-ups
(their site page, any later page of any origin, their frames) and frames of
the main window get no globals and no key, and nothing they send with the
real key is dispatched or answered. The one way across is the web's own:
a same-origin window may script its opener or parent."""
import json
import shutil

import pytest
from selenium.common.exceptions import JavascriptException, NoSuchFrameException
from selenium.webdriver.common.by import By

from rig.desktop import wait_until
from rig.site import FOREIGN_HOST, SITE_HOST, Site
from rig.webdriver import driven_program
from conftest import binary

FATAL = 101

SITE = f"https://{SITE_HOST}"
FOREIGN = f"https://{FOREIGN_HOST}"

# Each page's first script: which bridge globals exist before the page runs.
FIRST = """<script>
window.first = [typeof window.isDesktopShell, typeof window.__BRIDGE_INTERNALS__,
                typeof window.__BRIDGE_EVENT_INTERNALS__, typeof window.ipc];
</script>"""


def doc(title, body=""):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title>{FIRST}"
            f"</head><body>{body}</body></html>")


# The main page learns its own key (the site reaching itself) and registers
# the callback an intruder would aim at.
MAIN = doc("main", """
<a id="popup" href="/popup" target="_blank" rel="opener">pop-up</a>
<a id="popup-framed" href="/popup-framed" target="_blank" rel="opener">pop-up with a frame</a>
<iframe id="siteframe" src="/frame"></iframe>
<script>
  window.key = null;
  const realFetch = window.fetch;
  window.fetch = (url, init = {}) => {
    const k = new Headers(init.headers || {}).get('Bridge-Invoke-Key');
    if (k) window.key = k;
    return realFetch(url, init);
  };
  window.fired = [];
  window.target = __BRIDGE_INTERNALS__.transformCallback(v => window.fired.push(v));
</script>""")

# Run in the place under test, with the real key and the main page's
# callback id. Reports what a script there can see and reach: the globals,
# any key that shows up while it drives whatever bridge it has, the
# engine's own message entry, and the scheme's answer to a request with the
# real key (and to one with a wrong key).
INTRUDE = """const [key, target, done] = arguments;
(async () => {
  const out = {globals: [typeof window.isDesktopShell, typeof window.__BRIDGE_INTERNALS__,
                         typeof window.__BRIDGE_EVENT_INTERNALS__, typeof window.ipc],
               first: window.first, keys: []};
  const seen = v => { if (typeof v === 'string' && v.length === 20) out.keys.push(v); };
  const realFetch = window.fetch, realStringify = JSON.stringify;
  window.fetch = (url, init = {}) => {
    seen(new Headers(init.headers || {}).get('Bridge-Invoke-Key'));
    return realFetch(url, init);
  };
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === 'object') seen(value.__BRIDGE_INVOKE_KEY__);
    return realStringify.call(JSON, value, ...rest);
  };
  try { await window.__BRIDGE_INTERNALS__.invoke('greet'); } catch (e) {}
  const region = document.createElement('div');
  region.setAttribute('data-window-drag-region', 'deep');
  document.body.append(region);
  region.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, detail: 1}));
  await new Promise(r => setTimeout(r, 0));
  window.fetch = realFetch;
  JSON.stringify = realStringify;

  const message = realStringify({cmd: 'greet', callback: target, error: target, payload: {},
                                 __BRIDGE_INVOKE_KEY__: key, options: {}});
  const handlers = window.webkit && window.webkit.messageHandlers;
  out.engineEntry = typeof (handlers && handlers.ipc);
  if (handlers && handlers.ipc) handlers.ipc.postMessage(message);
  if (window.ipc) window.ipc.postMessage(message);

  const ask = k => fetch('ipc://localhost/greet', {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Bridge-Invoke-Key': k,
      'Bridge-Callback': String(target), 'Bridge-Error': String(target)}})
    .then(async r => 'answered ' + r.status + ' ' + await r.text(), e => 'refused ' + e.name);
  out.scheme = await ask(key);
  out.wrongKey = await ask('AAAAAAAAAAAAAAAAAAAA');
  // A worker's request has no document of its own to hide behind.
  const worker = new Worker(URL.createObjectURL(new Blob([`
    fetch('ipc://localhost/greet', {method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Bridge-Invoke-Key': ${realStringify(key)},
        'Bridge-Callback': '${target}', 'Bridge-Error': '${target}'}})
      .then(r => 'answered ' + r.status, e => 'refused ' + e.name).then(t => postMessage(t));`])));
  out.worker = await new Promise(r => { worker.onmessage = e => r(e.data); });
  return out;
})().then(done, e => done({error: String(e)}));"""

# In the main page: a message of its own through the same channel, whose
# reply arrives after anything sent before it.
LATER = """const [key, done] = arguments;
const b = __BRIDGE_INTERNALS__;
const id = b.transformCallback(v => done({reply: v, fired: window.fired}), true);
window.ipc.postMessage(JSON.stringify({cmd: 'greet', callback: id, error: id, payload: {},
                                       __BRIDGE_INVOKE_KEY__: key, options: {}}));"""

# The main document's bridge, reached through another window's reference.
REACH = """const [path, done] = arguments;
try {
  path.split('.').reduce((w, name) => w[name], window).__BRIDGE_INTERNALS__.invoke('greet')
    .then(() => done('resolved'), e => done(e));
} catch (e) { done(e.name); }"""


@pytest.fixture(scope="module")
def site():
    s = Site()
    s.page("/main", MAIN)
    s.page("/frame", doc("site frame"))
    s.page("/popup", doc("pop-up"))
    s.page("/popup-framed", doc("pop-up with a frame",
                                f'<iframe id="foreign" src="{FOREIGN}/frame"></iframe>'))
    s.page("/frame", doc("foreign frame"), host=FOREIGN_HOST)
    s.page("/away", doc("away"), host=FOREIGN_HOST)
    yield s
    s.close()


@pytest.fixture(scope="module")
def driver(site):
    with driven_program(binary()) as d:
        d.session.set_script_timeout(10)
        d.home = d.session.current_window_handle  # the main window
        yield d


@pytest.fixture
def main(driver):
    """The main page, its key learnt and its callback registered."""
    s = driver.session
    s.switch_to.window(driver.home)
    s.get(SITE + "/main")
    assert s.execute_script("return window.first") == ["boolean", "object", "object", "object"]
    s.execute_async_script("__BRIDGE_INTERNALS__.invoke('greet').catch(arguments[0])")
    key = s.execute_script("return window.key")
    assert isinstance(key, str) and len(key) == 20
    yield s, key, s.execute_script("return window.target")
    for handle in set(s.window_handles) - {driver.home}:
        s.switch_to.window(handle)
        s.close()
    s.switch_to.window(driver.home)


def open_popup(s, link):
    known = set(s.window_handles)
    s.find_element(By.ID, link).click()
    popup = wait_until(lambda: set(s.window_handles) - known, 10, message="the pop-up").pop()
    s.switch_to.window(popup)

    def loaded():
        # A pop-up starts on about:blank and then loads its address; a script
        # sent while the first document unloads is lost with it.
        try:
            return s.execute_script(
                "return location.href !== 'about:blank' && document.readyState === 'complete'")
        except (NoSuchFrameException, JavascriptException):
            return False
    wait_until(loaded, 10, message="the pop-up's page")


def enter_frame(s, frame_id, url):
    frame = s.find_element(By.ID, frame_id)
    wait_until(lambda: s.execute_script(
        "return arguments[0].contentWindow.length >= 0", frame), 10, message="the frame")
    s.switch_to.frame(frame)
    wait_until(lambda: s.execute_script(
        "return document.readyState === 'complete' && location.href") == url, 10,
        message=f"the frame's page {url}")


def popup_site_page(s):
    open_popup(s, "popup")


def popup_other_origin(s):
    open_popup(s, "popup")
    s.get(FOREIGN + "/away")  # pop-ups follow every navigation


def foreign_frame_in_popup(s):
    open_popup(s, "popup-framed")
    enter_frame(s, "foreign", FOREIGN + "/frame")


def site_frame_in_main_window(s):
    enter_frame(s, "siteframe", SITE + "/frame")


PLACES = {
    "pop-up site page": popup_site_page,
    "pop-up on another origin": popup_other_origin,
    "foreign iframe in a pop-up": foreign_frame_in_popup,
    "site iframe in the main window": site_frame_in_main_window,
}


@pytest.mark.parametrize("place", PLACES)
def test_no_bridge_outside_the_main_document(driver, main, place):
    s, key, target = main
    home = s.current_window_handle
    PLACES[place](s)
    log_before = driver.log.read_bytes()
    out = s.execute_async_script(INTRUDE, key, target)

    # No globals, before the page's scripts and after them.
    assert out.get("first") == ["undefined"] * 4, out
    assert out["globals"] == ["undefined"] * 4
    # No key: nothing a script there can drive hands it out.
    assert out["keys"] == []
    # No channel of the engine's own, and the scheme does not answer, even
    # with the real key; nothing of it reaches the dispatcher, whose
    # wrong-key line would show on standard error.
    assert out["engineEntry"] == "undefined"
    assert out["scheme"] == "refused TypeError"
    assert out["wrongKey"] == "refused TypeError"
    assert out["worker"] == "refused TypeError"

    # A message the main page sends afterwards gets its reply; the callback
    # aimed at from outside has not fired by then. That reply is the
    # sentinel: the shell's line for the wrong key, had the dispatcher been
    # reached, is on standard error before it.
    s.switch_to.window(home)
    later = s.execute_async_script(LATER, key)
    assert later == {"reply": "Command greet not allowed by ACL", "fired": []}
    assert driver.log.read_bytes()[len(log_before):].count(b"wrong invoke key") == 0


def test_same_origin_windows_reach_the_main_document_as_the_site_itself(driver, main):
    """The web's own rule: a same-origin pop-up or frame may script the main
    document (its request then leaves as that document's); another origin
    gets a SecurityError."""
    s, key, target = main
    refusal = "Command greet not allowed by ACL"
    home = s.current_window_handle
    enter_frame(s, "siteframe", SITE + "/frame")
    assert s.execute_async_script(REACH, "parent") == refusal
    s.switch_to.window(home)
    open_popup(s, "popup")
    assert s.execute_async_script(REACH, "opener") == refusal
    s.get(FOREIGN + "/away")
    assert s.execute_async_script(REACH, "opener") == "SecurityError"
    s.switch_to.window(home)
    open_popup(s, "popup-framed")
    enter_frame(s, "foreign", FOREIGN + "/frame")
    assert s.execute_async_script(REACH, "top.opener") == "SecurityError"
    s.switch_to.window(home)
    assert s.execute_script("return window.fired") == []


def test_popup_pages_later_in_its_life_get_nothing(driver, main):
    """Back at a site page after another origin, a pop-up still has nothing."""
    s, key, target = main
    open_popup(s, "popup")
    s.get(FOREIGN + "/away")
    s.get(SITE + "/popup")
    out = s.execute_async_script(INTRUDE, key, target)
    assert (out["first"], out["globals"], out["keys"], out["scheme"]) == (
        ["undefined"] * 4, ["undefined"] * 4, [], "refused TypeError")
    assert json.dumps(out).count(key) == 0



def test_without_its_extension_the_program_does_not_start(launch, tmp_path, monkeypatch):
    """The extension is part of the program: a copy of the program with no
    extension beside it stops at start-up instead of running without a bridge."""
    (tmp_path / "bin").mkdir()
    copy = tmp_path / "bin" / "fernlake"
    shutil.copy(binary(), copy)
    monkeypatch.setenv("FERNLAKE_BIN", str(copy))
    program = launch()
    assert program.wait(timeout=30) == FATAL
    missing = tmp_path / "lib/fernlake/web-extensions/page-bridge.so"
    assert program.stderr == (b"Failed to setup app: error encountered during setup hook: "
                              b"the page bridge's web-process extension is missing: " +
                              str(missing).encode() + b"\n")
    assert program.stdout == b""
