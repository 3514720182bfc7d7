"""Shared fixtures of the end-to-end tests.

Every test that needs a daemon starts its own: a free port on loopback, its own temp tree,
profile and VELMORAD_RUNDIR, so tests can run in parallel. What a test starts it stops by
PID, never by name.
"""
import ctypes
import os
import random
import re
import signal
import socket
import sqlite3
import subprocess
import time
from pathlib import Path

import pytest

BIN = Path(os.environ.get("VELMORA_BIN", Path(__file__).resolve().parents[2] / "build" / "test" / "bin"))

# The release every program names (--version, the modern greeting): debian/changelog's.
VERSION = re.match(r"velmora \(([^-)]+)",
                   (Path(__file__).resolve().parents[2] / "debian" / "changelog").read_text()).group(1)

PROFILE_SCHEMA = ("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, "
                  "value TEXT NOT NULL, PRIMARY KEY (app, key))")


# Set where the build runs its daemons under the system-call filter by default (a build
# without sanitizers): every daemon the fixture starts is then checked to be under it.
EXPECT_SANDBOX = os.environ.get("VELMORA_EXPECT_SANDBOX") == "1"

# What a daemon started as root without --user says before it listens.
ROOT_WARNING = ("Warning: serving as root: start with --user=NAME (or the packaged unit) to give root up "
                "after start-up")


def start_warnings():
    """The lines a plain start writes before its listening lines, as this test runs."""
    return [ROOT_WARNING] if os.geteuid() == 0 else []


def binary(name):
    path = BIN / name
    if not path.exists():
        # A run that names its build (the release-type part of make test) must not pass by
        # skipping everything.
        if os.environ.get("VELMORA_REQUIRE_BIN") == "1":
            pytest.fail(f"{name} is not built in {BIN}")
        pytest.skip(f"{name} is not built")
    return str(path)


def proc_status(pid):
    """The fields of /proc/<pid>/status (pid may be "<pid>/task/<tid>"), each as its text."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def seccomp_state(pid):
    """(mode, filters) of /proc/<pid>/status: mode 2 is a filter in force."""
    fields = proc_status(pid)
    return int(fields.get("Seccomp", "0")), int(fields.get("Seccomp_filters", "0"))


def write_profile(path, apps):
    """apps: {app: {key: value}} written in dict order, as the tools would write them; a new
    file is made readable by its owner alone, as the tools make it."""
    if not os.path.exists(path):
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600))
    db = sqlite3.connect(path)
    with db:
        db.execute(PROFILE_SCHEMA)
        for app, keys in apps.items():
            for key, value in keys.items():
                db.execute("INSERT INTO profile VALUES (?, ?, ?) ON CONFLICT (app, key) DO UPDATE SET "
                           "value = excluded.value", (app, key, str(value)))
    db.close()


def read_profile(path):
    """{app: {key: value}} of a profile file."""
    db = sqlite3.connect(path)
    apps = {}
    for app, key, value in db.execute("SELECT app, key, value FROM profile ORDER BY rowid"):
        apps.setdefault(app, {})[key] = value
    db.close()
    return apps


def crypt_matches(password, stored):
    """Whether the stored crypt(3) text (yescrypt "$y$..." and the like) is a hash of
    `password`, computed again by the system's libcrypt."""
    crypt = ctypes.CDLL("libcrypt.so.1").crypt
    crypt.restype = ctypes.c_char_p
    crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    password = password.encode() if isinstance(password, str) else password
    return stored.startswith("$") and crypt(password, stored.encode()) == stored.encode()


def ephemeral_low():
    """The first port of the system's ephemeral range: tests that name ports pick below it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port free at the moment of asking. Daemons never need one (they listen on port 0 and
    report it); only an option that must name a port in advance (--pasv-ports) uses this.
    It lies below the system's ephemeral range: the kernel's own choices (a client's port, a
    listener on port 0) and the daemons' passive ports come from that range, and one of them
    could take the port between this pick and the daemon's bind."""
    low = ephemeral_low()
    if low > 11000:
        for _ in range(200):
            port = random.randrange(10000, low)
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, step=0.02):
    """Polls until predicate() is true; bounded by timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def stop_process(proc, timeout=10):
    """Stops a process this test started, by its PID."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout)


@pytest.fixture
def daemon_factory(tmp_path):
    """daemon_factory(**options) starts a velmorad (see daemon.py) in its own directory under
    tmp_path; every daemon started is stopped by PID when the test ends, and a sanitizer
    report on a daemon's standard error fails the test."""
    from daemon import Daemon
    binary("velmorad")
    started = []

    def make(**options):
        d = Daemon(tmp_path / f"daemon{len(started)}", **options)
        started.append(d)
        return d

    yield make
    for d in started:
        d.stop()
    for d in started:
        report = d.stderr()
        assert "Sanitizer" not in report and "runtime error" not in report, report
        # A call the filter's list lacks ends the daemon with SIGSYS: said plainly, since the
        # test itself may only have seen a connection drop.
        killed = d.proc.returncode == -signal.SIGSYS and not d.expect_sigsys
        assert not killed, f"velmorad was killed by the system-call filter (SIGSYS): {report}"
