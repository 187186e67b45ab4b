"""One face for both display backends, so a window test runs unchanged on
X11 (Xvfb and openbox) and on Wayland (headless sway).

A window is a handle of the backend (an X window id, a sway container id).
Sizes are logical pixels; `frame` is what the window manager or compositor
holds: on X11 the client window, on Wayland the window geometry, which
takes in a client-side title bar. `outer` is the whole window as the user
sees it, the window manager's frame included."""
import json
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import x11
from .desktop import Display, wait_until
from .png import read_rgba
from .wayland import Compositor


class X11Screen:
    name = "x11"

    def __init__(self, scale=1):
        # Sizes are logical: a scaled screen has that many more pixels.
        self.display = Display(1920 * scale, 1080 * scale)
        self.scale = scale
        self.env = self.display.env

    def child_env(self, extra=None):
        env = self.display.child_env(extra)
        if self.scale != 1:
            env["GDK_SCALE"] = str(self.scale)
        return env

    def windows(self, pid):
        return x11.visible_windows(pid, self.env)

    def wait_for_window(self, pid, timeout=20):
        return x11.wait_for_window(pid, self.env, timeout)

    def wait_for_windows(self, pid, count, timeout=20):
        try:
            return wait_until(lambda: (lambda w: w if len(w) >= count else None)(
                self.windows(pid)), timeout, message=f"{count} windows of process {pid}")
        except TimeoutError as e:
            raise TimeoutError(f"{e}: {x11.why_no_window(pid, self.env)}") from None

    def title(self, window):
        return x11.title(window, self.env)

    def frame(self, window):
        w, h = x11.inner_size(window, self.env)
        return w // self.scale, h // self.scale

    def device_size(self, window):
        return x11.inner_size(window, self.env)

    def position(self, window):
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.env,
                             capture_output=True, text=True).stdout
        return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
                int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))

    def work_area(self):
        return self.work_rect()[2:]

    def work_rect(self):
        """(x, y, width, height) of the work area, as the window manager
        sets it (_NET_WORKAREA of the first desktop)."""
        out = subprocess.run(["xprop", "-root", "-notype", "_NET_WORKAREA"], env=self.env,
                             capture_output=True, text=True).stdout
        return tuple(int(v) // self.scale for v in out.split("=", 1)[1].split(",")[:4])

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame, as it
        reports them (_NET_FRAME_EXTENTS); None before it has."""
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                      x11.prop(window, "_NET_FRAME_EXTENTS", self.env))
        return tuple(int(v) // self.scale for v in m.groups()) if m else None

    def outer(self, window):
        """(x, y, width, height) of the window with its frame."""
        left, right, top, bottom = self.frame_extents(window) or (0, 0, 0, 0)
        x, y = self.position(window)
        w, h = self.frame(window)
        return x // self.scale - left, y // self.scale - top, w + left + right, h + top + bottom

    def resize(self, window, width, height):
        # Through the window manager, which applies the size hints.
        subprocess.run(["wmctrl", "-i", "-r", hex(window), "-e",
                        f"0,-1,-1,{width * self.scale},{height * self.scale}"],
                       env=self.env, check=True)

    def maximize(self, window):
        subprocess.run(["wmctrl", "-i", "-r", hex(window), "-b",
                        "add,maximized_vert,maximized_horz"], env=self.env, check=True)

    def close_window(self, window):
        x11.close_through_wm(window, self.env)

    def press_key(self, window, key):
        """A real key press (XTEST) in the window, focused first."""
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=self.env,
                       check=True)
        subprocess.run(["xdotool", "key", key], env=self.env, check=True)

    def pixel(self, window, x, y):
        return x11.pixel(window, x * self.scale, y * self.scale, self.env)

    def close(self):
        self.display.close()


class WaylandScreen:
    name = "wayland"

    def __init__(self, scale=1):
        self.compositor = Compositor(scale=scale)
        self.scale = scale
        self.env = self.compositor.env
        self._shots = Path(tempfile.mkdtemp(prefix="fernlake-grim-"))

    def child_env(self, extra=None):
        return self.compositor.child_env(extra)

    def _node(self, window):
        for n in self.compositor.toplevels():
            if n["id"] == window:
                return n
        return None

    def windows(self, pid):
        return [n["id"] for n in self.compositor.toplevels(pid) if n.get("visible")]

    def wait_for_window(self, pid, timeout=20):
        return self.compositor.wait_for_window(pid, timeout)[0]["id"]

    def wait_for_windows(self, pid, count, timeout=20):
        return [n["id"] for n in self.compositor.wait_for_window(pid, timeout, count)]

    def app_id(self, window):
        return self._node(window)["app_id"]

    def title(self, window):
        node = self._node(window)
        return node["name"] if node else None

    def frame(self, window):
        rect = self._node(window)["rect"]
        return rect["width"], rect["height"]

    def position(self, window):
        rect = self._node(window)["rect"]
        return rect["x"], rect["y"]

    def work_area(self):
        return self.work_rect()[2:]

    def work_rect(self):
        # No panels: the whole output, in logical pixels.
        out = json.loads(self.compositor.msg("-t", "get_outputs"))[0]["rect"]
        return out["x"], out["y"], out["width"], out["height"]

    def frame_extents(self, window):
        # A compositor tells a client nothing of its decorations, and the
        # rig's draws none: the window geometry is the whole window.
        return 0, 0, 0, 0

    def outer(self, window):
        """(x, y, width, height) of the container: the window geometry and
        any border the compositor drew."""
        rect = self._node(window)["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def resize(self, window, width, height):
        self.compositor.command(window, f"resize set {width} {height}")

    def maximize(self, window):
        # A tiled window fills the output, as a maximized one fills the screen.
        self.compositor.command(window, "floating disable")

    def close_window(self, window):
        self.compositor.close_window(window)

    def press_key(self, window, key):
        """A real key press from a virtual keyboard, in the window focused
        first. (The compositor has no virtual pointer a tool here drives.)"""
        self.compositor.command(window, "focus")
        subprocess.run(["wtype", "-k", key], env=self.child_env(), check=True,
                       capture_output=True)

    def pixel(self, window, x, y):
        """The colour at (x, y) of the window's geometry, as "rrggbb"."""
        node = self._node(window)
        if not node:
            return None
        rect = node["rect"]
        shot = self._shots / "shot.png"
        try:
            subprocess.run(["grim", "-g", f"{rect['x'] + x},{rect['y'] + y} 1x1", str(shot)],
                           env=self.child_env(), check=True, capture_output=True)
        except subprocess.CalledProcessError:
            return None
        _, _, pixels = read_rgba(shot)
        r, g, b, _ = pixels[0]
        return f"{r:02x}{g:02x}{b:02x}"

    def close(self):
        self.compositor.close()
        shutil.rmtree(self._shots, ignore_errors=True)


BACKENDS = {"x11": X11Screen, "wayland": WaylandScreen}
