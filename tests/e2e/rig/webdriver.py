"""The real program driven through WebKit's own WebDriver."""
import contextlib
import os
import signal
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

from selenium import webdriver
from selenium.webdriver import WebKitGTKOptions

from . import x11
from .desktop import stop, wait_until

# Seconds for a session: under one here, a few on a loaded machine.
SESSION_TIMEOUT = 60


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


class Driver:
    """WebKitWebDriver, which starts the program with automation allowed,
    and a selenium session on it."""

    def __init__(self, binary, env, page_load_timeout=5, automation="true", screen=None):
        """automation: the driver's SHELL_WEBVIEW_AUTOMATION, None for unset.
        screen: a rig.screens backend to find and close the window on; the
        X display in env when absent."""
        self.env = env
        self.screen = screen
        self.port = _free_port()
        self.log = Path(tempfile.mkstemp(prefix="fernlake-driver-")[1])
        driver_env = {k: v for k, v in env.items() if k != "SHELL_WEBVIEW_AUTOMATION"}
        if automation is not None:
            driver_env["SHELL_WEBVIEW_AUTOMATION"] = automation
        self.session = None
        self.pid = None
        self.window = None
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                         env=driver_env, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(self._listening, 10, message="WebKitWebDriver")
            options = WebKitGTKOptions()
            options.binary_location = str(binary)
            options.set_capability("browserName", "Fernlake")
            self.session = self._new_session(options)
            self.session.set_page_load_timeout(page_load_timeout)
            self.pid = wait_until(lambda: _children(self.proc.pid), 10,
                                  message="the program under the driver")[0]
            self.window = (screen.wait_for_window(self.pid) if screen
                           else x11.wait_for_window(self.pid, env))
        except BaseException:
            # The driver outlives a session it could not make, and no caller
            # holds this object to close it.
            self.close()
            raise

    def _new_session(self, options):
        # A program that exits before it reaches the driver leaves the driver
        # waiting without limit; stopping it ends the request.
        gave_up = threading.Event()

        def give_up():
            gave_up.set()
            self.proc.terminate()

        timer = threading.Timer(SESSION_TIMEOUT, give_up)
        timer.start()
        try:
            return webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                    options=options)
        except Exception as e:
            if gave_up.is_set():
                raise TimeoutError(f"no WebDriver session after {SESSION_TIMEOUT} s; the driver "
                                   f"said: {self.log.read_text(errors='replace')[-2000:]!r}") from e
            raise
        finally:
            timer.cancel()

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def close(self):
        # Ending a session asks the view to close, which only empties the
        # window; close the window the way a user does first.
        try:
            if self.window is None:
                pass
            elif self.screen:
                if self.window in self.screen.windows(self.pid):
                    self.screen.close_window(self.window)
            elif x11.visible_windows(self.pid, self.env):
                x11.close_through_wm(self.window, self.env)
        except Exception:
            pass
        try:
            if self.session:
                self.session.quit()
        except Exception:
            pass
        # The program is the driver's child, and outlives a driver stopped
        # before its session ended.
        left = _children(self.proc.pid) if self.proc.poll() is None else []
        stop(self.proc)
        for pid in left:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.log.unlink(missing_ok=True)


@contextlib.contextmanager
def driven_program(binary, page_load_timeout=10):
    """The program under WebDriver on a display, bus and profile of its own,
    for a whole test module."""
    from .desktop import Display, Profile, SessionBus
    with contextlib.ExitStack() as stack:
        display = Display()
        stack.callback(display.close)
        bus = SessionBus()
        stack.callback(bus.close)
        profile = Profile()
        stack.callback(profile.close)
        env = display.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        driver = Driver(binary, env, page_load_timeout=page_load_timeout)
        stack.callback(driver.close)
        yield driver
