"""The page bridge as a site page sees it: its globals before any page
script, both transports, and the refusals every command gets."""

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from rig.catchall import TlsListener, certificate
from rig.desktop import wait_until
from rig.site import SITE_HOST, Site
from rig.webdriver import driven_program
from conftest import binary

SITE = f"https://{SITE_HOST}"

# The page's first script: what the bridge looks like before the page runs,
# and a record of the bridge's traffic (fetch, and the JSON text of
# message-channel messages).
PROBE = """<script>
window.first = {
  isDesktopShell: window.isDesktopShell,
  label: window.__BRIDGE_INTERNALS__ && __BRIDGE_INTERNALS__.metadata.currentWindow.label,
  webview: window.__BRIDGE_INTERNALS__ && __BRIDGE_INTERNALS__.metadata.currentWebview.label,
  sep: window.__BRIDGE_INTERNALS__ && __BRIDGE_INTERNALS__.plugins.path.sep,
  delimiter: window.__BRIDGE_INTERNALS__ && __BRIDGE_INTERNALS__.plugins.path.delimiter,
};
window.wire = [];
const realFetch = window.fetch;
window.fetch = async (url, init = {}) => {
  const entry = {url: String(url), method: init.method,
                 headers: Object.fromEntries(new Headers(init.headers || {})),
                 bodyType: init.body === undefined ? 'none' :
                   Object.prototype.toString.call(init.body),
                 body: init.body instanceof Uint8Array ? Array.from(init.body) : init.body};
  window.wire.push(entry);
  const response = await realFetch(url, init);
  entry.status = response.status;
  entry.bridgeResponse = response.headers.get('Bridge-Response');
  entry.contentType = response.headers.get('Content-Type');
  return response;
};
window.channel = [];
const realStringify = JSON.stringify;
JSON.stringify = function (value, ...rest) {
  const text = realStringify.call(JSON, value, ...rest);
  if (value && typeof value === 'object' && '__BRIDGE_INVOKE_KEY__' in value)
    window.channel.push(realStringify.call(JSON, Object.assign({}, value,
      {__BRIDGE_INVOKE_KEY__: typeof value.__BRIDGE_INVOKE_KEY__})));
  return text;
};
window.errors = [];
const realError = console.error;
console.error = (...args) => { window.errors.push(args.map(String).join(' ')); realError(...args); };
</script>"""


def page(body="", head=""):
    return f"<!doctype html><html><head><meta charset=utf-8>{PROBE}{head}</head><body>{body}</body></html>"


INVOKE = """const [cmd, payload, options, done] = arguments;
__BRIDGE_INTERNALS__.invoke(cmd, payload === null ? undefined : payload, options || undefined)
  .then(r => done({ok: r}), e => done({err: e}));"""


@pytest.fixture(scope="module")
def site():
    s = Site()
    s.page("/", page())
    yield s
    s.close()


@pytest.fixture(scope="module")
def driver(site):
    with driven_program(binary()) as d:
        d.session.set_script_timeout(10)
        yield d


def load(driver, site, path, body="", head="", headers=None):
    site.page(path, page(body, head), headers=headers)
    driver.session.get(SITE + path)
    return driver.session


def invoke(session, cmd, payload=None, options=None):
    return session.execute_async_script(INVOKE, cmd, payload, options)


def test_globals_exist_before_page_scripts_and_cannot_be_replaced(driver, site):
    site.page("/frame", "<!doctype html><title>frame</title>")
    s = load(driver, site, "/globals", '<iframe id="f" src="/frame"></iframe>')
    assert s.execute_script("return window.first") == {
        "isDesktopShell": True, "label": "main", "webview": "main", "sep": "/", "delimiter": ":"}
    result = s.execute_script("""
      const b = window.__BRIDGE_INTERNALS__;
      const invoke = b.invoke, ipc = window.ipc;
      b.invoke = () => 'replaced';
      window.ipc = null;
      let strictInvoke = 'no error', strictIpc = 'no error';
      (function () { 'use strict';
        try { b.invoke = null; } catch (e) { strictInvoke = e.name; }
        try { window.ipc = null; } catch (e) { strictIpc = e.name; }
      })();
      return {same: b.invoke === invoke && window.ipc === ipc, strictInvoke, strictIpc,
              pattern: b.__BRIDGE_PATTERN__.pattern, frozen: Object.isFrozen(b.__BRIDGE_PATTERN__),
              file: b.convertFileSrc('/tmp/a b.png'),
              enumerable: Object.keys(window).includes('__BRIDGE_INTERNALS__')};""")
    assert result == {"same": True, "strictInvoke": "TypeError", "strictIpc": "TypeError",
                      "pattern": "brownfield", "frozen": True,
                      "file": "asset://localhost/%2Ftmp%2Fa%20b.png", "enumerable": False}
    wait_until(lambda: s.execute_script(
        "const d = document.getElementById('f').contentDocument;"
        "return d && d.readyState === 'complete' && d.title === 'frame'"), 10,
        message="the frame")
    assert s.execute_script("""
      const w = document.getElementById('f').contentWindow;
      return [typeof w.__BRIDGE_INTERNALS__, typeof w.isDesktopShell, typeof w.ipc];""") == [
        "undefined", "undefined", "undefined"]


# What a main-frame document was given: the bridge's globals, and whether
# its fetch and close are the engine's own or the bridge's wrappers.
ENVIRONMENT = """return {
  globals: [typeof window.isDesktopShell, typeof window.__BRIDGE_INTERNALS__,
            typeof window.__BRIDGE_EVENT_INTERNALS__, typeof window.ipc],
  wrapped: [window.fetch, window.close].map(
    f => !Function.prototype.toString.call(f).includes('[native code]')),
  address: location.href, text: document.body ? document.body.innerText : ''};"""

UNTRUSTED_PORT = 8443
CLOSED_PORT = 8444  # nothing listens there

# The main frame's document: a site page, and the engine's error page for a
# site address (nothing listening there; a certificate it does not trust).
DOCUMENTS = {
    "site page": (SITE + "/environment", None),
    "error page, connection refused": (
        f"{SITE}:{CLOSED_PORT}/", "Could not connect to fernlake.localhost: Connection refused"),
    "error page, untrusted certificate": (
        f"{SITE}:{UNTRUSTED_PORT}/", "Unacceptable TLS certificate"),
}


@pytest.mark.parametrize("document", DOCUMENTS)
def test_only_site_documents_get_the_bridge(driver, site, document):
    address, error = DOCUMENTS[document]
    s = driver.session
    listener = TlsListener(UNTRUSTED_PORT, certificate([SITE_HOST], [], signed=False))
    try:
        site.page("/environment", page())
        try:
            s.get(address)
        except WebDriverException:  # a load that fails may be reported as such
            pass

        seen = []

        def shown():
            try:
                out = s.execute_script(ENVIRONMENT)
            except WebDriverException:  # the error page replaced the document meanwhile
                return None
            seen[:] = [out]
            return out if error is None or out["text"] == error else None
        try:
            out = wait_until(shown, 20, message="the document")
        except TimeoutError as e:
            raise AssertionError(f"{e}; the last document read: {seen}") from None
    finally:
        listener.close()
    if error is None:
        assert out == {"globals": ["boolean", "object", "object", "object"],
                       "wrapped": [True, True], "address": address, "text": ""}
    else:
        # The engine's own document, in a frame still loading a site address.
        assert s.current_url == address
        assert out == {"globals": ["undefined"] * 4, "wrapped": [False, False],
                       "address": "about:blank", "text": error}


def test_commands_are_refused_over_the_ipc_scheme(driver, site):
    s = load(driver, site, "/scheme")
    assert invoke(s, "greet") == {"err": "Command greet not allowed by ACL"}
    assert invoke(s, "plugin:window|start_dragging") == {
        "err": "Command plugin:window|start_dragging not allowed by ACL"}
    assert invoke(s, "plugin:__BRIDGE_CHANNEL__|fetch", None,
                  {"headers": {"Bridge-Channel-Id": "+7"}}) == {"err": "data not found"}
    wire = s.execute_script("return window.wire")
    greet, drag, fetch = wire
    assert greet["url"] == "ipc://localhost/greet"
    assert greet["method"] == "POST"
    assert greet["status"] == 200
    assert greet["bridgeResponse"] == "error"
    assert greet["contentType"] == "application/json"
    assert greet["headers"]["content-type"] == "application/json"
    assert greet["body"] == "{}"
    assert drag["url"] == "ipc://localhost/plugin%3Awindow%7Cstart_dragging"
    assert fetch["headers"]["bridge-channel-id"] == "+7"
    assert s.execute_script("return window.channel") == []


def test_payload_encodings(driver, site):
    s = load(driver, site, "/payloads")
    s.execute_async_script("""
      const done = arguments[0];
      const b = __BRIDGE_INTERNALS__;
      Promise.allSettled([
        b.invoke('bytes', new Uint8Array([1, 2])),
        b.invoke('nested', {data: new Uint8Array([1, 2])}),
        b.invoke('map', new Map([['k', 'v']])),
        b.invoke('custom', {v: {__BRIDGE_TO_IPC_KEY__: () => 'converted'}}),
      ]).then(done);""")
    bytes_, nested, map_, custom = s.execute_script("return window.wire")
    assert bytes_["headers"]["content-type"] == "application/octet-stream"
    assert bytes_["bodyType"] == "[object Uint8Array]"
    assert bytes_["body"] == [1, 2]
    assert nested["headers"]["content-type"] == "application/json"
    assert nested["body"] == '{"data":[1,2]}'
    assert map_["body"] == '{"k":"v"}'
    assert custom["body"] == '{"v":"converted"}'


def test_unsendable_payload_or_header_rejects_and_keeps_the_scheme(driver, site):
    s = load(driver, site, "/unsendable")
    out = s.execute_async_script("""
      const done = arguments[0];
      const warnings = [];
      console.warn = (...args) => warnings.push(args.map(String).join(' '));
      const b = __BRIDGE_INTERNALS__;
      const settle = p => p.then(r => ({ok: r}), e => ({err: e instanceof Error ? e.name : e}));
      (async () => done({
        bigint: await settle(b.invoke('greet', {n: 1n})),
        header: await settle(b.invoke('greet', {}, {headers: {'bad name': 'x'}})),
        after: await settle(b.invoke('greet')),
        warnings, callbacks: b.callbacks.size}))();""")
    assert out == {"bigint": {"err": "TypeError"}, "header": {"err": "TypeError"},
                   "after": {"err": "Command greet not allowed by ACL"},
                   "warnings": [], "callbacks": 0}
    wire = s.execute_script("return window.wire")
    assert [(w["url"], w["status"]) for w in wire] == [("ipc://localhost/greet", 200)]
    assert s.execute_script("return window.channel") == []


def test_scheme_answers_outside_the_bridge(driver, site):
    s = load(driver, site, "/raw")
    out = s.execute_async_script("""
      const done = arguments[0];
      const read = async r => ({status: r.status, type: r.headers.get('Content-Type'),
                                body: await r.text()});
      Promise.all([
        fetch('ipc://localhost/x').then(read),
        fetch('ipc://localhost/x', {method: 'POST', body: '{}',
              headers: {'Content-Type': 'application/json'}}).then(read),
        fetch('ipc://localhost/x', {method: 'POST', body: '{}',
              headers: {'Content-Type': 'application/json', 'Bridge-Invoke-Key': 'k'}}).then(read),
      ]).then(done, e => done(String(e)));""")
    get, no_key, no_callback = out
    # Readable at all only because every response allows any origin.
    assert get == {"status": 405, "type": "text/plain",
                   "body": "only POST and OPTIONS are allowed"}
    assert no_key["status"] == 500
    assert no_key["body"] == "missing Bridge-Invoke-Key header"
    # A page's fetch always carries an Origin; the next header is checked.
    assert no_callback["body"] == "missing Bridge-Callback header"


# A request with a wrong key, as the page's own bridge would send it over
# each transport; what became of it is kept in window.wrong.
WRONG_KEY = {
    "scheme": """
      window.wrong = 'pending';
      fetch('ipc://localhost/greet', {method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Bridge-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA',
        'Bridge-Callback': '1', 'Bridge-Error': '2'}}).then(
          () => { window.wrong = 'answered'; }, () => { window.wrong = 'failed'; });""",
    "channel": """
      window.wrong = 'pending';
      const b = __BRIDGE_INTERNALS__;
      const ok = b.transformCallback(() => { window.wrong = 'answered'; }, true);
      const err = b.transformCallback(() => { window.wrong = 'refused'; }, true);
      window.ipc.postMessage(JSON.stringify({cmd: 'greet', callback: ok, error: err,
        payload: {}, options: {}, __BRIDGE_INVOKE_KEY__: 'AAAAAAAAAAAAAAAAAAAA'}));""",
}


@pytest.mark.parametrize("transport", ["scheme", "channel"])
def test_wrong_invoke_key_gets_no_reply(driver, site, transport):
    # On the channel page its policy forbids the scheme, so the bridge's
    # own commands travel over the channel too.
    headers = {"Content-Security-Policy": "connect-src 'self'"} if transport == "channel" else None
    s = load(driver, site, f"/key/{transport}", headers=headers)
    before = driver.log.read_bytes().count(b"wrong invoke key")
    s.execute_script(WRONG_KEY[transport])
    # The shell has judged it: its line on standard error, naming no key.
    wait_until(lambda: driver.log.read_bytes().count(b"wrong invoke key") == before + 1, 10,
               message="the wrong key's line")
    log = driver.log.read_bytes()
    assert b"AAAAAAAAAAAAAAAAAAAA" not in log
    line = [l for l in log.splitlines() if b"wrong invoke key" in l][-1]
    assert line == b"bridge request ignored: it carried a wrong invoke key"
    # The same page's next command, with the right key and over the same
    # transport, is answered. Its reply comes after anything the shell could
    # have sent for the wrong one, which got nothing.
    assert invoke(s, "greet") == {"err": "Command greet not allowed by ACL"}
    # The wrong one and the right one both went the transport named.
    import json
    channel = [json.loads(m) for m in s.execute_script("return window.channel")]
    if transport == "scheme":
        assert [w["url"] for w in s.execute_script("return window.wire")] == \
            ["ipc://localhost/greet"] * 2
        assert channel == []
    else:
        assert [m["cmd"] for m in channel] == ["greet", "greet"]
    assert s.execute_script("return window.wrong") == "pending"


def test_blocked_scheme_falls_back_to_the_message_channel(driver, site):
    csp = {"Content-Security-Policy": "connect-src 'self'"}
    s = load(driver, site, "/csp", headers=csp)
    assert invoke(s, "greet") == {"err": "Command greet not allowed by ACL"}
    assert invoke(s, "plugin:window|start_dragging") == {
        "err": "Command plugin:window|start_dragging not allowed by ACL"}
    wire = s.execute_script("return window.wire")
    assert [w["url"] for w in wire] == ["ipc://localhost/greet"]  # tried once, then never
    import json
    channel = [json.loads(m) for m in s.execute_script("return window.channel")]
    assert [m["cmd"] for m in channel] == ["greet", "plugin:window|start_dragging"]
    assert all(m["options"]["customProtocolIpcBlocked"] for m in channel)
    assert all(m["__BRIDGE_INVOKE_KEY__"] == "string" for m in channel)

    # Not JSON: an error in the page's console and no reply.
    s.execute_script("window.ipc.postMessage('not json')")
    wait_until(lambda: s.execute_script("return window.errors.length"), 5,
               message="the console error")
    assert "parse error" in s.execute_script("return window.errors[0]")

    # A reload starts with the scheme again.
    s.refresh()
    assert invoke(s, "greet") == {"err": "Command greet not allowed by ACL"}
    assert [w["url"] for w in s.execute_script("return window.wire")] == ["ipc://localhost/greet"]


def test_drag_region_double_click(driver, site):
    s = load(driver, site, "/drag", """
      <div id="region" data-window-drag-region="deep" style="height:200px;background:#ccc">
        <span id="inner">text that cannot be selected by dragging</span></div>
      <button id="button" data-window-drag-region="false">button</button>
      <script>
        window.downs = 0;
        document.addEventListener('mousedown', () => window.downs++);
      </script>""")
    rect = s.get_window_rect()
    ActionChains(s).double_click(s.find_element(By.ID, "inner")).perform()
    # A command of the page's own, sent once the double click has been
    # dispatched, is the sentinel: what the region sends comes before it.
    assert invoke(s, "sentinel") == {"err": "Command sentinel not allowed by ACL"}
    urls = [w["url"] for w in s.execute_script("return window.wire")]
    assert urls == ["ipc://localhost/plugin%3Awindow%7Cstart_dragging",
                    "ipc://localhost/plugin%3Awindow%7Cinternal_toggle_maximize",
                    "ipc://localhost/sentinel"]
    wait_until(lambda: all(w.get("status") for w in s.execute_script("return window.wire")), 5,
               message="the replies")
    assert all(w["bridgeResponse"] == "error" for w in s.execute_script("return window.wire"))
    assert s.execute_script("return window.downs") == 0
    assert s.get_window_rect() == rect

    region = s.find_element(By.ID, "region")
    ActionChains(s).move_to_element_with_offset(region, -100, 0).click_and_hold() \
        .move_by_offset(200, 0).release().perform()
    assert s.execute_script("return window.getSelection().toString()") == ""
