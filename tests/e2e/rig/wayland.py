"""A private headless Wayland compositor (sway), and reading its windows."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from .desktop import stop, wait_until

CONFIG = """output HEADLESS-1 resolution {width}x{height} scale {scale}
default_border none
default_floating_border none
# Floating, so every window keeps the size it asks for.
for_window [title=".*"] floating enable
"""

# sway will not run as root; a client running as root still reaches its
# sockets.
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class Compositor:
    """sway on the headless backend with software rendering, on a runtime
    directory of its own."""

    def __init__(self, width=1920, height=1080, scale=1):
        self.dir = Path(tempfile.mkdtemp(prefix="fernlake-wayland-"))
        self.dir.chmod(0o755)
        self.runtime = self.dir / "runtime"
        self.runtime.mkdir(mode=0o700)
        config = self.dir / "config"
        # Sizes are logical: a scaled output has that many more pixels.
        config.write_text(CONFIG.format(width=width * scale, height=height * scale, scale=scale))
        as_user = []
        if os.geteuid() == 0:
            shutil.chown(self.runtime, "nobody", "nogroup")
            as_user = UNPRIVILEGED
        self.log = self.dir / "log"
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.dir),
               "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen([*as_user, "sway", "-c", str(config)], env=env,
                                         stdout=log, stderr=log, start_new_session=True)
        try:
            self.socket = wait_until(self._ready, 30, interval=0.05, message="sway")
        except Exception as e:
            said = self.log.read_text(errors="replace")[-2000:]
            self.close()
            raise RuntimeError(f"{e}; sway said: {said!r}") from e
        self.name = next(p.name for p in self.runtime.glob("wayland-*")
                         if not p.name.endswith(".lock"))
        self.env = {"WAYLAND_DISPLAY": self.name, "XDG_RUNTIME_DIR": str(self.runtime),
                    "GDK_BACKEND": "wayland"}
        # The headless seat has a keyboard only while a virtual one exists.
        # A key tool that brings its own would add the keyboard and type at
        # once, before a client has taken the keyboard the seat just gained,
        # and on a busy machine every such key is lost. A keyboard held for
        # the compositor's whole life keeps the seat's keyboard in place.
        self.keyboard = subprocess.Popen(["wtype", "-s", str(24 * 3600 * 1000)],
                                         env=self.child_env(), start_new_session=True,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(self._has_keyboard, 10, interval=0.05, message="the seat's keyboard")
        except Exception:
            self.close()
            raise

    def _has_keyboard(self):
        if self.keyboard.poll() is not None:
            raise RuntimeError(f"the key tool exited with {self.keyboard.returncode}")
        return any(i.get("type") == "keyboard" for i in json.loads(self.msg("-t", "get_inputs")))

    def _ready(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"sway exited with {self.proc.returncode}")
        socks = list(self.runtime.glob("sway-ipc.*.sock"))
        if not socks or not list(self.runtime.glob("wayland-*.lock")):
            return None
        ok = subprocess.run(["swaymsg", "-s", str(socks[0]), "-t", "get_outputs"],
                            capture_output=True).returncode == 0
        return str(socks[0]) if ok else None

    def child_env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "XDG_RUNTIME_DIR")}
        env.update(self.env)
        if extra:
            env.update(extra)
        return env

    def msg(self, *args):
        res = subprocess.run(["swaymsg", "-s", self.socket, *args], capture_output=True,
                             text=True)
        if res.returncode != 0:
            raise RuntimeError(f"swaymsg {args}: {res.stdout}{res.stderr}")
        return res.stdout

    def toplevels(self, pid=None):
        """Every toplevel as sway lists it (app_id, name, pid, rect, geometry ...)."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.msg("-t", "get_tree")))
        return [n for n in found if pid is None or n["pid"] == pid]

    def wait_for_window(self, pid, timeout=20, count=1):
        """The process's toplevels once it has `count` of them, mapped."""
        return wait_until(lambda: (lambda w: w if len(w) >= count else None)(
            [n for n in self.toplevels(pid) if n.get("visible")]), timeout,
            message=f"{count} window(s) of process {pid}")

    def command(self, window_id, command):
        return self.msg(f"[con_id={window_id}] {command}")

    def close_window(self, window_id):
        """The compositor's close: the toplevel gets a close request."""
        self.command(window_id, "kill")

    def screenshot(self, path):
        subprocess.run(["grim", str(path)], env=self.child_env(), check=True,
                       capture_output=True)

    def close(self):
        if getattr(self, "keyboard", None):
            stop(self.keyboard)
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)
