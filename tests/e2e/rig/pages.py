"""Pages for the navigation tests, and the checks that a navigation did or
did not happen."""
import html
import json
import time

from selenium.webdriver.common.by import By

from .desktop import wait_until
from .site import FOREIGN_HOST, SITE_HOST

SITE = f"https://{SITE_HOST}"
FOREIGN = f"https://{FOREIGN_HOST}"

# How long a navigation the program refuses is given to show up anyway. An
# allowed one to the local site commits within a few tens of milliseconds.
QUIET = 0.6

# Every page draws a token when its document starts: the same token later
# means the same document, neither replaced nor reloaded.
TOKEN = "<script>window.token = Math.random().toString(36).slice(2);</script>"


def doc(title, body="", head=""):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{html.escape(title)}</title>"
            f"{TOKEN}{head}</head><body>{body}</body></html>")


def attr(text):
    return html.escape(text, quote=True)


def js(text):
    """A JavaScript string literal, safe inside a double-quoted attribute."""
    return attr(json.dumps(text))


# Pages that move their own frame to an address by one route. Each has an
# element #go that starts the move when clicked, except the refresh, which
# moves by itself once the page has loaded, and the page whose go() is
# called from WebDriver's script execution, without a user gesture.
ROUTES = {
    "link": lambda to: ("", f'<a id="go" href="{attr(to)}">go</a>'),
    "form-get": lambda to: ("", f'<form action="{attr(to)}" method="get">'
                                '<input name="q" value="sent"><button id="go">go</button></form>'),
    "form-post": lambda to: ("", f'<form action="{attr(to)}" method="post">'
                                 '<input name="q" value="posted"><button id="go">go</button></form>'),
    "location-href": lambda to: ("", f'<button id="go" onclick="location.href = {js(to)}">go</button>'),
    "location-replace": lambda to: ("", f'<button id="go" onclick="location.replace({js(to)})">'
                                        'go</button>'),
    "location-assign-without-gesture": lambda to: (
        f'<script>window.go = () => location.assign({json.dumps(to)});</script>', ""),
    "meta-refresh": lambda to: (f'<meta http-equiv="refresh" content="0; url={attr(to)}">', ""),
}


def start_route(session, route):
    if route == "location-assign-without-gesture":
        session.execute_script("go()")
    elif route != "meta-refresh":
        click(session)


def route_page(route, to):
    head, body = ROUTES[route](to)
    return doc(route, body, head)


def token(session):
    return session.execute_script("return window.token")


def click(session, element_id="go"):
    """A WebDriver element click: it carries a user gesture."""
    session.find_element(By.ID, element_id).click()


def requests_for(site, path, since=None):
    """Every request for the path, whatever host it was sent to (since the
    time given)."""
    with site.lock:
        return [r for r in site.requests if r["path"].split("?")[0] == path
                and (since is None or r["time"] >= since)]


def assert_stayed(session, url, page_token, site, paths=(), since=None, quiet=QUIET):
    """The frame kept its document: after a short quiet time the address and
    the page's token are unchanged and no host was asked for any of the paths."""
    time.sleep(quiet)
    assert session.execute_script("return location.href") == url
    assert token(session) == page_token, "the page was replaced or reloaded"
    for path in paths:
        assert requests_for(site, path, since) == [], f"{path} was requested"


def wait_for_url(session, url, timeout=10):
    return wait_until(lambda: session.current_url == url, timeout, message=f"the address {url}")
