"""The program's process tree read from /proc: its helper processes and
their memory."""
from pathlib import Path


def descendants(pid):
    """Every process below pid (children, their children ...)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for task in Path(f"/proc/{p}/task").glob("*"):
            try:
                children = (task / "children").read_text().split()
            except OSError:
                continue
            for c in map(int, children):
                found.append(c)
                todo.append(c)
    return found


def command(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode()
    except OSError:
        return ""


def running(pid):
    """True while the process exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def helpers(pid, name):
    """The running processes below pid whose program is called name (for
    instance WebKitWebProcess; a sandboxed one runs under bwrap)."""
    return [p for p in descendants(pid) if command(p).rsplit("/", 1)[-1] == name and running(p)]


def rollup_kib(pid, field):
    """A field of /proc/PID/smaps_rollup (Pss, Pss_Anon ...) in KiB; 0 once
    the process is gone."""
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_mib(pid, *fields):
    """The fields summed over pid and everything below it, in MiB. PSS
    counts a page shared by the tree once; but library pages are shared
    with any other program that maps them too, so the file-backed share of
    PSS moves when other programs start or end. Pss_Anon and Pss_Shmem are
    the tree's own memory."""
    fields = fields or ("Pss",)
    return sum(rollup_kib(p, f) for p in [pid, *descendants(pid)] for f in fields) / 1024
