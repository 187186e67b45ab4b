"""Reading windows with the X11 tools."""
import os
import re
import subprocess

from .desktop import wait_until


def _run(args, env, check=True):
    return subprocess.run(args, env=env, capture_output=True, text=True, check=check)


def _tree(conn):
    """Every window below the root, level by level. A window another client
    destroys during the walk is skipped with its children."""
    from Xlib import error
    level = [conn.screen().root]
    while level:
        below = []
        for parent in level:
            try:
                children = parent.query_tree().children
            except error.XError:
                continue
            yield from children
            below.extend(children)
        level = below


def visible_windows(pid, env):
    """The viewable windows whose _NET_WM_PID is pid.

    Read over a connection of our own rather than with a search tool: one
    that stops at the first window another client destroys during its walk
    of the tree (the engine and the toolkit make and drop windows all the
    time) reports no windows at all, which would fail a test or, worse, let
    "no window is left" pass. Such a window is skipped here."""
    from Xlib import X, Xatom, display as xdisplay, error
    conn = xdisplay.Display(env["DISPLAY"])
    try:
        wm_pid = conn.intern_atom("_NET_WM_PID")
        found = []
        for child in _tree(conn):
            try:
                owner = child.get_full_property(wm_pid, Xatom.CARDINAL)
                if (owner and owner.value and owner.value[0] == pid and
                        child.get_attributes().map_state == X.IsViewable):
                    found.append(child.id)
            except error.XError:
                continue
        return found
    finally:
        conn.close()


def wait_for_window(pid, env, timeout=20):
    try:
        return wait_until(lambda: visible_windows(pid, env), timeout,
                          message=f"a visible window of process {pid}")[0]
    except TimeoutError as e:
        raise TimeoutError(f"{e}: {why_no_window(pid, env)}") from None


def client_pids(conn):
    """{resource base: pid} of the display's local clients, from the X
    resource extension; empty where the server has none."""
    if not conn.has_extension("X-Resource"):
        return {}
    from Xlib.ext import res
    ids = conn.res_query_client_ids([{"client": 0, "mask": res.LocalClientPIDMask}]).ids
    return {i.spec.client: i.value[0] for i in ids if i.value}


def why_no_window(pid, env):
    """What the display shows instead of a window of the process: the
    viewable windows that carry a WM_CLASS (every client's toplevel does),
    with their _NET_WM_PID or its absence and the process that made them."""
    from Xlib import X, Xatom, display as xdisplay, error
    conn = xdisplay.Display(env["DISPLAY"])
    try:
        owners = client_pids(conn)
        base_mask = ~conn.display.info.resource_id_mask
        wm_pid = conn.intern_atom("_NET_WM_PID")
        found = []
        for child in _tree(conn):
            try:
                cls = child.get_wm_class()
                if not cls or child.get_attributes().map_state != X.IsViewable:
                    continue
                net = child.get_full_property(wm_pid, Xatom.CARDINAL)
            except error.XError:
                continue
            found.append((child.id, cls, net.value[0] if net and net.value else None,
                          owners.get(child.id & base_mask)))
    finally:
        conn.close()
    if not found:
        return "no viewable window with a WM_CLASS at all"
    unmarked = [w for w in found if w[2] is None]
    said = "; ".join(f"{wid:#x} WM_CLASS {cls}, _NET_WM_PID "
                     f"{'absent' if net is None else net}, made by process {made or 'unknown'}"
                     for wid, cls, net, made in found)
    if any(made == pid for _, _, _, made in unmarked):
        here = "exists" if os.path.exists("/.flatpak-info") else "does not exist"
        said += (f". Process {pid} made windows without _NET_WM_PID: GTK leaves it out when a "
                 f"file /.flatpak-info makes it believe it runs in a Flatpak sandbox (here the "
                 f"file {here})")
    return said


def wm_sync(env, timeout=10):
    """A round trip through the window manager: it answers a request for
    the frame extents of a window of ours (_NET_REQUEST_FRAME_EXTENTS) once
    it has handled every request that reached it before, such as a client's
    move or resize."""
    import time
    from Xlib import X, display as xdisplay, protocol
    conn = xdisplay.Display(env["DISPLAY"])
    try:
        root = conn.screen().root
        probe = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                   event_mask=X.PropertyChangeMask)
        extents = conn.intern_atom("_NET_FRAME_EXTENTS")
        request = protocol.event.ClientMessage(
            window=probe, client_type=conn.intern_atom("_NET_REQUEST_FRAME_EXTENTS"),
            data=(32, [0, 0, 0, 0, 0]))
        root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        conn.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while conn.pending_events():
                e = conn.next_event()
                if e.type == X.PropertyNotify and e.atom == extents:
                    return
            time.sleep(0.005)
        raise TimeoutError("the window manager did not answer a frame extents request")
    finally:
        conn.close()


def prop(window, name, env, fmt=None):
    args = ["xprop", "-id", str(window)]
    if fmt:
        args += ["-notype", fmt]
    return _run(args + [name], env).stdout


def title(window, env):
    out = prop(window, "_NET_WM_NAME", env)
    m = re.search(r'= "(.*)"', out)
    return m.group(1) if m else None


def wm_class(window, env):
    return re.findall(r'"([^"]*)"', prop(window, "WM_CLASS", env))


def inner_size(window, env):
    out = _run(["xwininfo", "-id", str(window)], env).stdout
    w = int(re.search(r"Width: (\d+)", out).group(1))
    h = int(re.search(r"Height: (\d+)", out).group(1))
    return w, h


def normal_hints(window, env):
    """WM_NORMAL_HINTS as xprop prints it: {'minimum': (w, h), 'maximum': ...}."""
    out = prop(window, "WM_NORMAL_HINTS", env)
    hints = {}
    for key, label in (("minimum", "minimum size"), ("maximum", "maximum size")):
        m = re.search(label + r": (\d+) by (\d+)", out)
        if m:
            hints[key] = (int(m.group(1)), int(m.group(2)))
    return hints


def net_wm_icons(window, env):
    """_NET_WM_ICON as a list of (width, height, [ARGB ...])."""
    out = prop(window, "_NET_WM_ICON", env, fmt="32c")
    values = [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", out.split("=", 1)[1])]
    icons = []
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons.append((w, h, values[2:2 + w * h]))
        values = values[2 + w * h:]
    return icons


def close_through_wm(window, env):
    """Asks the window manager to close the window: it sends WM_DELETE_WINDOW."""
    _run(["wmctrl", "-i", "-c", hex(window)], env)


def pixel(window, x, y, env):
    """The colour at (x, y) inside the window, as "rrggbb"."""
    from Xlib import X, display as xdisplay
    conn = xdisplay.Display(env["DISPLAY"])
    try:
        win = conn.create_resource_object("window", window)
        try:
            img = win.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        except Exception:  # not viewable (yet)
            return None
        b, g, r = img.data[0], img.data[1], img.data[2]
        return f"{r:02x}{g:02x}{b:02x}"
    finally:
        conn.close()


def click(window, button, env, x=None, y=None):
    """Moves the pointer into the window and clicks the button."""
    w, h = inner_size(window, env)
    _run(["xdotool", "mousemove", "--window", str(window), str(x if x is not None else w // 2),
          str(y if y is not None else h // 2)], env)
    _run(["xdotool", "click", str(button)], env)
