"""A drag source of our own: a separate X11 client with one small window
that offers a file as text/uri-list, and the pointer moves (XTest) that drag
it somewhere.

Run as a script it is the client itself; it reports on stdout, one line
each: "ready WINDOW-ID" once mapped, "data-get" when a drop target asks for
the URI list, "failed RESULT" when GTK gives up on the drag (no target,
refused, ...) and "end" when the drag is over either way. A drop the target
finished successfully is an "end" without a "failed" before it.
"""
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from .desktop import stop, wait_until

SIZE = 160


class DragSource:
    """The client, started on the display with its window at (x, y)."""

    def __init__(self, env, uri, x, y):
        self.lines = []
        self.lock = threading.Lock()
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, "-B", "-m", "rig.drag_source", uri, str(x), str(y)],
            cwd=Path(__file__).resolve().parent.parent, env=env, stdout=subprocess.PIPE,
            stderr=self.stderr, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        ready = wait_until(lambda: self._ready(), 15, message="the drag source's window")
        self.window = int(ready.split()[1])

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def _ready(self):
        if self.proc.poll() is not None:
            self.stderr.seek(0)
            raise RuntimeError("the drag source exited: " + self.stderr.read().decode())
        return next((l for l in self.log() if l.startswith("ready ")), None)

    def log(self):
        with self.lock:
            return list(self.lines)

    def since(self, mark):
        return self.log()[mark:]

    def close(self):
        stop(self.proc)
        self.proc.stdout.close()
        self.stderr.close()


def geometry(window, env):
    """The window's position on the screen and its size: (x, y, w, h)."""
    out = subprocess.run(["xwininfo", "-id", str(window)], env=env, capture_output=True,
                         text=True, check=True).stdout
    field = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def xdotool(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env, check=True, capture_output=True)


def glide(env, start, end, steps=12, pause=0.04):
    """Moves the pointer from start to end in steps, so that GTK sees motion
    all along the way."""
    (x0, y0), (x1, y1) = start, end
    for i in range(1, steps + 1):
        xdotool(env, "mousemove", round(x0 + (x1 - x0) * i / steps),
                round(y0 + (y1 - y0) * i / steps))
        time.sleep(pause)


def drag(env, path):
    """Presses button 1 at the first point (screen coordinates), glides
    through the others and lets go at the last one."""
    xdotool(env, "mousemove", *path[0])
    time.sleep(0.1)
    xdotool(env, "mousedown", 1)
    time.sleep(0.1)
    # Past GTK's drag threshold inside the source window first: the drag
    # begins there.
    glide(env, path[0], (path[0][0] + 20, path[0][1] + 5), steps=5)
    here = (path[0][0] + 20, path[0][1] + 5)
    for point in path[1:]:
        glide(env, here, point)
        here = point
    # The target answers the last motion before the release.
    time.sleep(0.3)
    xdotool(env, "mouseup", 1)


def _main(uri, x, y):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, GLib, Gtk

    def say(text):
        print(text, flush=True)

    window = Gtk.Window(title="fernlake drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                        [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris([uri])
        say("data-get")

    box.connect("drag-data-get", data_get)
    box.connect("drag-failed", lambda _w, _c, result: say("failed " + result.value_nick) or False)
    box.connect("drag-end", lambda *_: say("end"))
    window.connect("destroy", Gtk.main_quit)

    def mapped(*_):
        # Once the window manager has placed it.
        GLib.timeout_add(200, lambda: say(f"ready {window.get_window().get_xid()}") or False)

    window.connect("map-event", mapped)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    _main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
