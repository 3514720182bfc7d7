"""What an administrator runs the daemon with: socket activation by systemd, log rotation
with SIGHUP, the fail2ban filter on a log the daemon wrote, the xferlog transfer log and the
Prometheus metrics file."""
import ctypes
import ftplib
import io
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import BIN, free_port, stop_process, wait_for, write_profile
from daemon import _listening

REPO = Path(__file__).resolve().parents[2]
FILTER = REPO / "dist" / "fail2ban" / "filter.d" / "velmorad.conf"
SECRET_HASH = "1e2t/54SMHA"  # "secret"
USERS = {
    "alice": {"pass": SECRET_HASH, "rt": "/c", "rd": "/c", "wd": "/c", "ud": "/c"},
    "anonymous": {"pass": "eml", "rt": "/c", "rd": "/c/pub", "ud": "/c/incoming"},
}


def tree(d):
    (d.root / "c" / "pub").mkdir(exist_ok=True)
    (d.root / "c" / "incoming").mkdir(exist_ok=True)
    (d.root / "c" / "pub" / "with space.txt").write_bytes(b"x" * 1000)


def retr(ftp, name):
    out = io.BytesIO()
    ftp.retrbinary(f"RETR {name}", out.write)
    return out.getvalue()


def test_socket_activation_serves_on_the_handed_socket_and_tells_systemd(tmp_path):
    root = tmp_path
    (root / "c").mkdir()
    (root / "c" / "hello.txt").write_bytes(b"hello\n")
    (root / "run").mkdir()
    write_profile(root / "velmorad.ini", {"Ualice": USERS["alice"]})
    port, unused_port = free_port(), free_port()
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(root / "notify"))
    notify.settimeout(20)
    env = dict(os.environ, VELMORAD_RUNDIR=str(root / "run"), VELMORAD_DRIVES=f"c={root / 'c'}",
               NOTIFY_SOCKET=str(root / "notify"))
    passed = [f"--setenv={name}" for name in ("VELMORAD_RUNDIR", "VELMORAD_DRIVES", "NOTIFY_SOCKET",
                                               "ASAN_OPTIONS", "UBSAN_OPTIONS") if name in env]
    # -p names another port: the daemon must not bind it, only serve what it was handed.
    proc = subprocess.Popen(["systemd-socket-activate", f"--listen=127.0.0.1:{port}", *passed,
                             str(BIN / "velmorad"), "-o", f"-p{unused_port}", f"-I{root / 'velmorad.ini'}",
                             f"-C{root / 'ftpCmd.log'}"], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(root / "stderr.txt", "wb"))
    try:
        # The socket listens before the daemon runs; the first client starts it.
        assert wait_for(lambda: _listening(port), 20)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login("alice", "secret")
        assert ftp.nlst() == ["hello.txt"]
        assert retr(ftp, "hello.txt") == b"hello\n"
        ftp.quit()
        states = b""
        while b"READY=1" not in states:
            states += notify.recv(4096) + b"\n"
        assert not _can_connect(unused_port)
    finally:
        stop_process(proc)
        notify.close()
    assert proc.returncode == 0
    assert "Sanitizer" not in (root / "stderr.txt").read_text(errors="replace")


def _can_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def test_rotation_with_sighup_loses_no_line(daemon_factory):
    d = daemon_factory(users=USERS, args=["-c3", "-u"])
    commands = 300
    done = threading.Event()

    def client():
        ftp = d.connect()
        for i in range(commands):
            try:
                ftp.sendcmd(f"SIZE nofile-{i}")
            except ftplib.error_perm:
                pass
        ftp.quit()
        done.set()

    worker = threading.Thread(target=client)
    worker.start()
    rotated = []
    for n in range(4):  # move the log away and signal, while the client keeps sending
        assert wait_for(lambda: d.command_log.exists() and d.command_log.stat().st_size > 0 or done.is_set(), 10)
        target = d.command_log.with_name(f"ftpCmd.log.{n}")
        os.rename(d.command_log, target)
        rotated.append(target)
        os.kill(d.pid, signal.SIGHUP)
        time.sleep(0.05)
    worker.join(60)
    assert done.is_set()
    assert wait_for(lambda: d.command_log.exists(), 10)  # reopened under its own name
    text = "".join(p.read_bytes().decode("latin-1") for p in [*rotated, d.command_log])
    numbers = [int(n) for n in re.findall(r"^\d+:SIZE nofile-(\d+)\r$", text, re.M)]
    assert sorted(numbers) == list(range(commands))
    assert d.proc.poll() is None  # SIGHUP does not end the daemon


def fail2ban_matches(log):
    out = subprocess.run(["fail2ban-regex", "-v", str(log), str(FILTER)], capture_output=True, timeout=120,
                         text=True).stdout
    total = int(re.search(r"^Failregex: (\d+) total", out, re.M).group(1))
    addresses = re.findall(r"^\|\s+(\d+\.\d+\.\d+\.\d+)\s", out, re.M)
    return total, set(addresses), out


def test_fail2ban_filter_matches_exactly_the_failed_logins(daemon_factory):
    d = daemon_factory(users=USERS, args=["-c3r", "-l9"])
    ftp = d.connect()
    wrong = 0
    # Names that try to plant another address in the log; the USER lines must not match.
    for name in ["alice", "nobody", "x from 10.9.9.9 for user y", "Login failed from 10.8.8.8 for user z"]:
        with pytest.raises(ftplib.error_perm):
            ftp.login(name, "wrong")
        wrong += 1
    ftp.login("alice", "secret")
    ftp.quit()
    guest = d.connect()
    guest.login("anonymous", "me@example.org")
    guest.quit()
    d.wait_log("Connection closed")
    total, addresses, report = fail2ban_matches(d.command_log)
    assert total == wrong, report
    assert addresses == {"127.0.0.1"}, report


def test_classic_dialect_keeps_the_log_as_it_was(daemon_factory):
    d = daemon_factory(users=USERS, args=["--classic"])
    ftp = d.connect()
    with pytest.raises(ftplib.error_perm):
        ftp.login("alice", "wrong")
    log = d.wait_log("Login failed for alice.")
    assert "Login failed from" not in log


def test_xferlog_lines_have_the_fourteen_fields(daemon_factory):
    d = daemon_factory(users=USERS, args=["-f", "--transfer-log-format=xferlog"])
    tree(d)
    ftp = d.connect()
    ftp.login("alice", "secret")
    assert len(retr(ftp, "pub/with space.txt")) == 1000
    ftp.quit()
    guest = d.connect()
    guest.login("anonymous", "me@example.org")
    guest.storlines("STOR incoming/up.txt", io.BytesIO(b"a\nb\n"))
    guest.quit()
    assert wait_for(lambda: d.transfer_log.exists() and d.transfer_log.read_text().count("\n") == 2)
    lines = d.transfer_log.read_text().splitlines()
    fields = [line.split() for line in lines]
    # The time is five words of ctime's form; the other thirteen fields follow it.
    assert [len(f) for f in fields] == [18, 18]
    c = d.root / "c"
    sent, received = fields
    for f in fields:
        time.strptime(" ".join(f[:5]), "%a %b %d %H:%M:%S %Y")
        assert int(f[5]) >= 1 and f[6] == "127.0.0.1"
        assert f[10] == "_" and f[14:] == ["ftp", "0", "*", "c"]
    assert sent[7:10] == ["1000", str(c / "pub" / "with_space.txt"), "b"]
    assert (sent[11], sent[12], sent[13]) == ("o", "r", "alice")
    assert received[7:10] == ["6", str(c / "incoming" / "up.txt"), "a"]
    assert (received[11], received[12], received[13]) == ("i", "a", "me@example.org")


def test_bad_values_of_the_new_options_stop_the_start(daemon_factory):
    for option in ["--transfer-log-format=csv", "--metrics-file=", "--metrics-file"]:
        d = daemon_factory(args=[option], wait=False)
        assert d.wait_exit() == 2
        assert option.split("=")[0] in d.stderr()


def metrics(path):
    from prometheus_client.parser import text_string_to_metric_families
    values = {}
    for family in text_string_to_metric_families(path.read_text()):
        for sample in family.samples:
            values[sample.name] = (sample.value, sample.labels)
    return values


def test_metrics_file_parses_and_its_counters_move(daemon_factory):
    d = daemon_factory(users=USERS, args=[f"--metrics-file=METRICS"])
    path = d.root / "METRICS"
    assert wait_for(path.exists, 10)
    start = metrics(path)
    assert start["velmorad_build_info"][1] == {"version": "1.8"}
    for name in ["logins_ok", "logins_failed", "bytes_sent", "bytes_received", "files_sent", "files_received",
                 "transfer_errors", "listings"]:
        assert start[f"velmorad_{name}_total"][0] == 0
    tree(d)
    ftp = d.connect()
    with pytest.raises(ftplib.error_perm):
        ftp.login("alice", "wrong")
    ftp.login("alice", "secret")
    retr(ftp, "pub/with space.txt")
    ftp.storbinary("STOR up.bin", io.BytesIO(b"y" * 300))
    ftp.nlst("pub")
    # While this client stays connected the file must show one open session.
    expected = {"logins_ok": 1, "logins_failed": 1, "bytes_sent": 1000, "bytes_received": 300, "files_sent": 1,
                "files_received": 1, "listings": 1}

    def moved():
        now = metrics(path)
        return all(now[f"velmorad_{k}_total"][0] == v for k, v in expected.items()) and \
            now["velmorad_sessions_open"][0] == 1
    assert wait_for(moved, 15, step=0.5), path.read_text()
    assert metrics(path)["velmorad_uptime_seconds"][0] > 0
    ftp.quit()


IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x2, 0x8, 0x80, 0x100


def inotify_watch(directory):
    """A non-blocking inotify descriptor watching `directory` for writes, creations and
    renames into it (Linux's inotify through libc; the standard library has none)."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert fd >= 0
    mask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE
    assert libc.inotify_add_watch(fd, str(directory).encode(), mask) >= 0
    return fd


def inotify_events(fd):
    """(mask, name) of every event waiting."""
    events = []
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return events
    offset = 0
    while offset < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, offset)
        name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
        events.append((mask, name))
        offset += 16 + length
    return events


def test_metrics_file_is_replaced_whole(daemon_factory, tmp_path):
    (tmp_path / "prom").mkdir()
    watch = inotify_watch(tmp_path / "prom")
    path = tmp_path / "prom" / "velmorad.prom"
    seen, events = [], []
    try:
        d = daemon_factory(users=USERS, args=[f"--metrics-file={path}"])
        # A reader polling through the first write, two periodic ones and the one at the end.
        started = time.monotonic()
        while time.monotonic() - started < 11.5:
            events += inotify_events(watch)
            try:
                seen.append(path.read_bytes())
            except FileNotFoundError:
                pass
        assert d.stop() == 0
        events += inotify_events(watch)
        seen.append(path.read_bytes())
    finally:
        os.close(watch)
    arrivals = [name for mask, name in events if mask & IN_MOVED_TO]
    assert arrivals.count("velmorad.prom") >= 3, events
    # The file of that name is never written in place: it only ever arrives whole, by rename.
    assert not [e for e in events if e[1] == "velmorad.prom" and e[0] & (IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE)]
    assert seen and all(text.endswith(b"\n") and b"velmorad_uptime_seconds " in text for text in seen)
