"""The processes a bench looks at, from /proc."""
import os


def parents():
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                found[int(name)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return found


def descendants(root):
    table = parents()
    found, pending = [], [root]
    while pending:
        parent = pending.pop()
        for pid, ppid in table.items():
            if ppid == parent:
                found.append(pid)
                pending.append(pid)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as name:
            return name.read().strip()
    except OSError:
        return ""
