"""The web process ending, and what the program does after it, seen from
outside: the process tree, and round trips through the program's own event
loop (the window manager's ping, _NET_WM_PING, which the toolkit answers from
its main loop)."""
import time

from Xlib import X, display as xdisplay, protocol


def ping(window, env, timeout=10):
    """Sends the window a ping and waits for its answer. The answer comes
    from the program's main thread once it has dispatched what was ready
    before the ping arrived."""
    conn = xdisplay.Display(env["DISPLAY"])
    try:
        root = conn.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        protocols = conn.intern_atom("WM_PROTOCOLS")
        net_wm_ping = conn.intern_atom("_NET_WM_PING")
        stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
        target = conn.create_resource_object("window", window)
        event = protocol.event.ClientMessage(
            window=target, client_type=protocols,
            data=(32, [net_wm_ping, stamp, window, 0, 0]))
        target.send_event(event, event_mask=0)
        conn.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while conn.pending_events():
                e = conn.next_event()
                if (e.type == X.ClientMessage and e.client_type == protocols
                        and e.data[1][0] == net_wm_ping and e.data[1][1] == stamp):
                    return True
            time.sleep(0.005)
        raise TimeoutError(f"no answer to a ping of window {window:#x}")
    finally:
        conn.close()


# How long after the web process ends the tests watch for the program trying
# again. A shell that retried would do so on a short timer: a reload a
# second or two later, or the first step of a back-off. This is the bound
# that "nothing tries again" is proven for, not a wait for an event: the
# round trips after it show that the program's main loop has run every
# timer due by then.
RETRY_HORIZON_S = 3.0


def _parent(pid):
    try:
        return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class WebProcessEnd:
    """The end of the program's web process, and what the program does
    after it. Taken while the one web process runs: its pid, the sandbox
    processes between it and the program, and every process below the
    program at that moment."""

    def __init__(self, program_pid):
        from .procs import descendants, helpers
        self.program = program_pid
        [self.web] = helpers(program_pid, "WebKitWebProcess")
        chain, p = [], _parent(self.web)
        while p and p != program_pid:
            chain.append(p)
            p = _parent(p)
        self.sandbox = chain
        self.before = set(descendants(program_pid))

    def wait(self, timeout=10):
        """Until the web process and its sandbox have ended and been reaped:
        the engine learns of the end from the reaping."""
        from .desktop import wait_until
        from .procs import running
        wait_until(lambda: not any(running(p) for p in [self.web, *self.sandbox]), timeout,
                   message="the web process and its sandbox to end")
        self.ended = time.monotonic()

    def settle(self, window, env, rounds=3):
        """The quiet window after the end (RETRY_HORIZON_S from the moment
        wait() saw it), then round trips through the program's main loop:
        each ping is sent after the answer to the one before, so everything
        that was ready when the first arrived (the engine's news of the end,
        whatever the program does on it, and every timer it set to fire
        within the window) has run by the last answer."""
        time.sleep(max(0.0, self.ended + RETRY_HORIZON_S - time.monotonic()))
        for _ in range(rounds):
            ping(window, env)

    def started_since(self):
        """Processes below the program that were not there before the end
        (a new web process and its sandbox), with their programs."""
        from .procs import command, descendants, running
        return {p: command(p) for p in set(descendants(self.program)) - self.before
                if running(p)}
