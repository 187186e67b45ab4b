"""Closing the main window while one of the engine's dialogs is up: the
print dialog, a toplevel of its own with a modal main loop, and the dialogs
the engine draws inside the view. The window manager's close ends the
program with status 0 whichever is open."""
import subprocess

import pytest

from rig import x11
from rig.desktop import wait_until
from rig.site import FOREIGN_HOST, SITE_HOST

FOREIGN = f"https://{FOREIGN_HOST}"
GREEN = "00ff00"


def page(on_click):
    """A green site page whose click anywhere (a user gesture) runs on_click."""
    return ("<!doctype html><meta charset=utf-8><title>dialogs</title>"
            '<body style="margin:0;background:#00ff00">'
            f'<button style="width:100vw;height:100vh;opacity:0" onclick="{on_click}">go</button>'
            "</body>")


def toplevels(pid, env):
    """{title: window id} of the process's windows the window manager lists."""
    out = subprocess.run(["wmctrl", "-l", "-p"], env=env, capture_output=True,
                         text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split(None, 4)
        if len(parts) >= 4 and parts[2] == str(pid):
            found[parts[4] if len(parts) == 5 else ""] = int(parts[0], 16)
    return found


def print_dialog(program, window, display):
    return wait_until(lambda: toplevels(program.pid, display.env).get("Print"), 20,
                      message="the print dialog")


def shaded(program, window, display):
    # The engine shades the whole view behind a dialog it draws in it.
    wait_until(lambda: x11.pixel(window, 5, 5, display.env) not in (None, GREEN), 10,
               message="the dialog in the view")


# case -> (what a click on the site page runs, how to see the dialog is up)
DIALOGS = {
    "print-site-page": ("print()", print_dialog),
    # Pop-ups open for site addresses only, and are not held to the site.
    "print-foreign-page-in-popup": ("window.open('/away')", print_dialog),
    "alert": ("alert('a')", shaded),
    "confirm": ("confirm('c')", shaded),
    "prompt": ("prompt('p')", shaded),
    "beforeunload": ("onbeforeunload = e => { e.preventDefault(); e.returnValue = 'b'; };"
                     " location.href = '/elsewhere'", shaded),
}


@pytest.fixture
def opened(site, launch, display):
    """Starts the program on the page for a case and opens its dialog;
    gives (program, main window, the dialog's window or None)."""
    def start(case):
        on_click, is_up = DIALOGS[case]
        site.page("/", page(on_click))
        site.page("/elsewhere", "<!doctype html><title>elsewhere</title>")
        site.page("/away", f"<script>location.replace('{FOREIGN}/printing')</script>")
        site.page("/printing", "<!doctype html><title>foreign</title>"
                  "<script>addEventListener('load', () => print())</script>", host=FOREIGN_HOST)
        program = launch()
        window = x11.wait_for_window(program.pid, display.env)
        wait_until(lambda: x11.pixel(window, 5, 5, display.env) == GREEN, 15,
                   message="the page painted")
        x11.click(window, 1, display.env)
        dialog = is_up(program, window, display)
        return program, window, dialog
    return start


def closes_with_zero(program, window, display):
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=5) == 0, program.stderr.decode(errors="replace")[-4000:]


@pytest.mark.parametrize("case", DIALOGS)
def test_close_with_a_dialog_open(opened, site, display, case):
    program, window, _ = opened(case)
    if case == "print-foreign-page-in-popup":
        assert site.requested("/printing", FOREIGN_HOST)
        assert f"https://{SITE_HOST}/away" in toplevels(program.pid, display.env)
    if case == "beforeunload":
        assert not site.requested("/elsewhere")
    closes_with_zero(program, window, display)


@pytest.mark.parametrize("case", ["print-site-page", "print-foreign-page-in-popup"])
def test_close_after_the_print_dialog_was_dismissed(opened, display, case):
    program, window, dialog = opened(case)
    x11.close_through_wm(dialog, display.env)
    wait_until(lambda: "Print" not in toplevels(program.pid, display.env), 10,
               message="the print dialog to go")
    closes_with_zero(program, window, display)
