"""Helpers shared by the benchmark scripts: ports, server start and stop, FTP replies."""
import os
import signal
import socket
import sqlite3
import subprocess
import time
from pathlib import Path


def write_profile(path, rows):
    """A velmorad profile file holding `rows`, each (application, key, value)."""
    db = sqlite3.connect(path)
    with db:
        db.execute("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, "
                   "value TEXT NOT NULL, PRIMARY KEY (app, key))")
        db.executemany("INSERT INTO profile VALUES (?, ?, ?)", rows)
    db.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=20.0):
    """True once the server on `port` greets a client; False when it ends or the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.recv(4096)
                return True
        except OSError:
            time.sleep(0.05)
    return False


def read_reply(sock, timeout=10.0):
    """One whole FTP reply, continuation lines included."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
        if data.endswith(b"\r\n"):
            last = data[:-2].rsplit(b"\r\n", 1)[-1]
            if last[3:4] == b" ":
                return data
    raise TimeoutError("no reply")


def stop(proc):
    """Stops a server this benchmark started, by its PID."""
    if proc and proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(10)


def binary_dir(given):
    """The directory holding velmorad: the one given, or its bin/ (a build directory)."""
    found = Path(given).resolve()
    if not (found / "velmorad").exists():
        found = found / "bin"
    if not (found / "velmorad").exists():
        raise SystemExit(f"no velmorad in {given}")
    return found


def process_tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def memory_kib(pid):
    """(RSS, PSS) in KiB summed over the process tree."""
    rss = pss = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def percentile(values, p):
    """The p-th percentile of the values (nearest rank; they need not be sorted)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def tree_cpu_seconds(pid):
    """CPU time of a server's process tree so far (every thread's schedstat): vsftpd runs a
    session in processes of its own, velmorad in a thread."""
    total = 0
    for member in process_tree(pid):
        try:
            for task in os.listdir(f"/proc/{member}/task"):
                with open(f"/proc/{member}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9
