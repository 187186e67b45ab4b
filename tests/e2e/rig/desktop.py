"""A private X display with a window manager and a private session bus."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path


def wait_until(predicate, timeout, interval=0.05, message="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(interval)


def stop(proc, timeout=5):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Display:
    """Xvfb on a display number it picks itself, plus openbox."""

    def __init__(self, width=1920, height=1080):
        # Parallel runs race for display numbers; a server that loses one
        # exits, and is started again. The server and the window manager run
        # in a session of their own, as a desktop's do: with the kernel's
        # per-session scheduling groups they would otherwise share one
        # group's slice with the test process, its site and every tool it
        # polls with, and on a busy machine each of the program's round trips
        # at start-up waits on a starved server (the window took 5-20 s to
        # appear on two cores beside a CPU hog, against 0.3 s quiet).
        for attempt in range(5):
            read_fd, write_fd = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, start_new_session=True,
                stderr=open(os.environ.get("FERNLAKE_XVFB_LOG", os.devnull), "ab"))
            os.close(write_fd)
            with os.fdopen(read_fd) as f:
                number = f.readline().strip()
            if number:
                break
            stop(self.xvfb)
            time.sleep(0.2 * (attempt + 1))
        else:
            raise RuntimeError("Xvfb did not report a display number")
        self.name = f":{number}"
        self.env = {"DISPLAY": self.name}
        self.wm = None
        self.wm_log = Path(tempfile.mkstemp(prefix="fernlake-wm-")[1])
        try:
            wait_until(self._window_manager_ready, 30, interval=0.1, message="the window manager")
        except Exception as e:
            log = self.wm_log.read_text(errors="replace")[-2000:]
            self.close()
            raise RuntimeError(f"{e}; the window manager said: {log!r}") from e

    def _window_manager_ready(self):
        # Started again should it have quit, say on losing a race for the
        # display under load.
        if self.wm is None or self.wm.poll() is not None:
            with open(self.wm_log, "ab") as log:
                self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.child_env(),
                                           stdout=log, stderr=log, start_new_session=True)
        return subprocess.run(["wmctrl", "-m"], env=self.child_env(),
                              capture_output=True).returncode == 0

    def child_env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(self.env)
        if extra:
            env.update(extra)
        return env

    def close(self):
        stop(self.wm)
        stop(self.xvfb)
        self.wm_log.unlink(missing_ok=True)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>{services}</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


A11Y_SERVICE = Path("/usr/share/dbus-1/services/org.a11y.Bus.service")


class SessionBus:
    """A private session bus for one test, as a desktop has: it starts the
    accessibility bus on demand (the engine's sandboxed web process connects
    to it), and nothing else the machine has installed (a real portal, say),
    so nothing leaks between parallel runs."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="fernlake-bus-"))
        services = self.dir / "services"
        services.mkdir()
        if A11Y_SERVICE.exists():
            shutil.copy(A11Y_SERVICE, services)
        runtime = self.dir / "runtime"
        runtime.mkdir(mode=0o700)
        self.config = self.dir / "bus.conf"
        self.config.write_text(BUS_CONFIG.replace("{services}", str(services)))
        env = {**os.environ, "XDG_RUNTIME_DIR": str(runtime), "HOME": str(self.dir)}
        self.proc = subprocess.Popen(
            ["dbus-daemon", f"--config-file={self.config}", "--nofork", "--nopidfile",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            stop(self.proc)
            raise RuntimeError("dbus-daemon did not report an address")

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Profile:
    """A fresh home directory with its XDG directories, for one program run."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="fernlake-home-"))
        for d in ("data", "cache", "config"):
            (self.root / d).mkdir()

    @property
    def env(self):
        return {
            "HOME": str(self.root),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        }

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """The real program, started with its output captured."""

    def __init__(self, binary, env, args=(), cwd=None):
        self.out_dir = Path(tempfile.mkdtemp(prefix="fernlake-out-"))
        self.stdout_path = self.out_dir / "stdout"
        self.stderr_path = self.out_dir / "stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([str(binary), *args], env=env, cwd=cwd,
                                         stdout=out, stderr=err, start_new_session=True)
        self.pid = self.proc.pid
        self.started = time.monotonic()

    def wait(self, timeout):
        return self.proc.wait(timeout=timeout)

    @property
    def stdout(self):
        return self.stdout_path.read_bytes()

    @property
    def stderr(self):
        return self.stderr_path.read_bytes()

    def close(self):
        if self.proc.poll() is None:
            # The whole group: the engine's helper processes go too.
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        shutil.rmtree(self.out_dir, ignore_errors=True)
