"""Attack and fault probes against the real daemon: restarts over lingering connections,
clients that vanish mid-transfer, forged lines, bare line feeds, letter case, password
guessing, a locked profile, privileged data ports, and the rights the planted faults broke."""
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import binary, free_port, stop_process, wait_for, write_profile
from daemon import RawClient, _listening
from transfer_support import (TREE_USERS, USER, ActiveListener, disk, login, passive,
                              read_all, start, transfer_log_lines)

OK = b"226 Transfer complete.\r\n"
HASH_SECRET = "1e2t/54SMHA"   # "secret" under the fixed salt
NEAR_MISS = "pw68802"         # hashes to "1e2m8dRBRTQ": the same first three characters


# Every mend holds in both dialects: the modern one (the default) and --classic.
DIALECTS = pytest.mark.parametrize("dialect", [[], ["--classic"]], ids=["modern", "classic"])


def greeted(port, source="127.0.0.1", timeout=5.0):
    """The first reply line a new connection from `source` gets (b"" when none)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0)) as sock:
        try:
            return sock.recv(4096)
        except (socket.timeout, ConnectionResetError):
            return b""


# --- 1. restart while connections of the previous run linger in TIME_WAIT ------------------

def test_restart_listens_at_once_after_the_server_closed_connections(daemon_factory):
    # A port named in advance, as a real daemon's is: a listener on port 0 takes no
    # SO_REUSEADDR (the system could hand it a port another reusing socket holds).
    first = daemon_factory(args=[f"-p{free_port()}"])
    for _ in range(3):
        raw = first.raw()
        assert raw.command("QUIT").startswith(b"221")
        assert raw.closed_by_peer()          # the server closed first: its side is in TIME_WAIT
    assert first.stop() == 0
    second = daemon_factory(args=[f"-p{first.port}"], wait=False)   # the first one's port
    assert wait_for(lambda: _listening(first.port) or second.proc.poll() is not None, timeout=20)
    assert second.proc.poll() is None, second.stderr()
    raw = RawClient(first.port)
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    raw.close()


# --- 2. a client that dies mid-upload leaves the file as it was ---------------------------

def close_data_then_control(data, raw):
    data.close()
    raw.sock.close()


def close_together(data, raw):
    """As when the client process is killed: the kernel closes both at once."""
    child = os.fork()
    if child == 0:
        time.sleep(0.2)
        os.kill(os.getpid(), signal.SIGKILL)
    data.close()          # the child holds the last references now
    raw.sock.close()
    os.waitpid(child, 0)


@DIALECTS
@pytest.mark.parametrize("close", [close_data_then_control, close_together])
@pytest.mark.parametrize("command", ["STOR", "APPE"])
def test_upload_of_a_vanished_client_is_undone(daemon_factory, command, close, dialect):
    d = start(daemon_factory, args=dialect)
    target = disk(d, "write/old.txt")
    # The data connection's end and the control connection's can arrive in either order:
    # several tries, each of which must be undone.
    for attempt in range(6):
        target.write_bytes(b"old content\n")
        raw = login(d)
        assert raw.command("TYPE I").startswith(b"200")
        data = socket.create_connection(passive(raw), timeout=10)
        assert raw.command(f"{command} write/old.txt").startswith(b"150")
        data.sendall(b"partial" * 1000)
        time.sleep(0.1)
        close(data, raw)
        assert wait_for(lambda: d.log().count("Connection closed") == attempt + 1)
        assert wait_for(lambda: sorted(p.name for p in disk(d, "write").iterdir()) == ["old.txt"])
        time.sleep(0.1)
        assert target.read_bytes() == b"old content\n", f"{command} try {attempt}"
        assert sorted(p.name for p in disk(d, "write").iterdir()) == ["old.txt"]
    assert transfer_log_lines(d, 0)[1] == []        # nothing was logged as received


# --- 3. a wait on a data connection ends when the control connection closes ----------------

def stall_passive_accept(d, raw):
    passive(raw)
    raw.send("RETR pub/big.bin\r\n")      # the data connection never comes
    return None


def stall_active_download(d, raw):
    listener = ActiveListener()
    assert raw.command("TYPE I").startswith(b"200")
    assert raw.command(listener.port_command()).startswith(b"200")
    raw.send("RETR pub/big.bin\r\n")
    conn, _ = listener.accept()           # accepted, never read: the server's send stalls
    return conn, listener


def stall_passive_upload(d, raw):
    data = socket.create_connection(passive(raw), timeout=10)
    assert raw.command("STOR write/slow.bin").startswith(b"150")
    data.sendall(b"x" * 1000)             # then nothing more, and no end
    return data


@DIALECTS
@pytest.mark.parametrize("stall", [stall_passive_accept, stall_active_download, stall_passive_upload])
def test_closed_control_connection_frees_a_waiting_transfer_at_once(daemon_factory, stall, dialect):
    d = start(daemon_factory, args=["-n1", "-c1", *dialect])
    # Larger than what the socket buffers of both ends can take in.
    disk(d, "pub/big.bin").write_bytes(b"\0" * (48 << 20))
    raw = login(d)
    held = stall(d, raw)
    time.sleep(0.5)
    assert greeted(d.port).startswith(b"421")   # the one place is taken
    started = time.monotonic()
    raw.close()
    assert wait_for(lambda: "1:Connection closed" in d.log(), timeout=8.0)
    assert time.monotonic() - started < 8.0     # within a second, but the machine may be busy
    assert greeted(d.port).startswith(b"220")   # the place is free again
    assert not disk(d, "write/slow.bin").exists()
    assert held is None or held


# The foreign passive peer: test_transfer_data_connection.py.


# --- 4. control bytes in names forge nothing -----------------------------------------------

FORGING_NAMES = ["bad\x01name", "bad\x7fname", "evil\r\n213 1", "tab\there"]


# The modern dialect ends a line at any LF, so a CR LF never reaches a name there.
NAME_CASES = [(dialect, name) for dialect in ([], ["--classic"]) for name in FORGING_NAMES
              if dialect or "\n" not in name]


@pytest.mark.parametrize("dialect, name", NAME_CASES)
@pytest.mark.parametrize("command", ["STOR", "STOU", "APPE", "MKD", "RNTO"])
def test_names_with_control_bytes_are_not_created(daemon_factory, command, dialect, name):
    d = start(daemon_factory, args=dialect)
    disk(d, "write/plain.txt").write_bytes(b"x")
    raw = login(d)
    if command == "RNTO":
        assert raw.command("RNFR write/plain.txt").startswith(b"350")
    # One segment: the line ends only at the last line feed, CR LF inside stays in the name.
    assert raw.command(f"{command} write/{name}") == \
        b"553 Requested action not taken. File name not allowed.\r\n"
    assert sorted(p.name for p in disk(d, "write").iterdir()) == ["plain.txt"]


@pytest.mark.parametrize("dialect, nlst", [
    ([], b"pub/esc?[2J\r\npub/evil??-rw forged\r\n"),     # the modern NLST names the directory
    (["--classic"], b"esc?[2J\r\nevil??-rw forged\r\n"),
], ids=["modern", "classic"])
def test_names_on_disk_with_control_bytes_are_shown_with_question_marks(daemon_factory, dialect, nlst):
    d = start(daemon_factory, args=["-c3r", *dialect])
    disk(d, "pub/evil\r\n-rw forged").write_bytes(b"1")
    disk(d, "pub/esc\x1b[2J").write_bytes(b"22")
    raw = login(d)
    listings = {}
    for command in ("LIST", "NLST"):
        data = socket.create_connection(passive(raw), timeout=10)
        assert raw.command(f"{command} pub").startswith(b"150")
        listings[command] = read_all(data)
        data.close()
        assert raw.reply() == OK
    assert listings["NLST"] == nlst
    lines = listings["LIST"].split(b"\r\n")[:-1]
    assert len(lines) == 2 and lines[1].endswith(b" evil??-rw forged")
    if not dialect:
        return          # the rest sends CR LF inside one line, which only the classic loop keeps
    # Replies and log records stay one line each, whatever the argument holds.
    assert raw.command("SIZE evil\r\n213 1") == b"550 evil??213 1:not a plain file.\r\n"
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    data = socket.create_connection(passive(raw), timeout=10)
    raw.send("RETR pub/evil\r\n-rw forged\r\n")
    read_all(data)
    data.close()
    assert raw.reply().startswith(b"150") and raw.reply() == OK
    raw.command("QUIT")
    log = d.wait_log("1:Connection closed")
    assert all(line.startswith(("1:", "Velmora", "Hostname")) for line in log.split("\r\n") if line)
    assert "1:SIZE evil\\x0d\\x0a213 1\r\n" in log         # logs show the bytes escaped
    _, lines = transfer_log_lines(d, 1)
    assert len(lines) == 1 and lines[0].endswith("c:/pub/evil\\x0d\\x0a-rw forged\r")


# --- 5. a line that ends in a bare line feed loses only the line feed -----------------------

@DIALECTS
@pytest.mark.parametrize("line, gone, kept", [
    (b"DELE write/report2\n", "write/report2", "write/report"),
    (b"RMD write/dir2\n", "write/dir2", "write/dir"),
])
def test_bare_line_feed_takes_no_other_character(daemon_factory, line, gone, kept, dialect):
    d = start(daemon_factory, args=dialect)
    for name in ("write/report", "write/report2"):
        disk(d, name).write_bytes(b"r")
    for name in ("write/dir", "write/dir2"):
        disk(d, name).mkdir()
    raw = login(d)
    raw.send(line)
    assert raw.reply().startswith(b"250")
    assert not disk(d, gone).exists() and disk(d, kept).exists()
    raw.send(b"NOOP\n")
    assert raw.reply() == b"200 NOOP command successful.\r\n"


# --- 6. letter case on a case-sensitive file system ----------------------------------------

@pytest.mark.parametrize("user, command, reply", [
    ("cased", "CWD /PUB", b"550 Access denied to that directory.\r\n"),
    ("cased", "RETR /PUB/file.txt", b"550 /PUB/file.txt: Permission denied: this account has no read right here.\r\n"),
    ("cased", "DELE /RW/file.txt", b"550 /RW/file.txt: Permission denied: this account has no write right here.\r\n"),
    ("cased", "MKD /RW/new", b"550 Directory access denied.\r\n"),
    ("cased", "STOR /RW/new.txt", b"550 /RW/new.txt: Permission denied: this account has no write or upload right here.\r\n"),
    # An upload-only user: its one directory's sibling that differs only in case grants nothing.
    ("drop", "STOR /UP/new.txt", b"550 /UP/new.txt: Permission denied: this account has no write or upload right here.\r\n"),
    ("drop", "STOU /UP/new.txt", b"550 /UP/new.txt: Permission denied: this account has no write or upload right here.\r\n"),
    ("drop", "MKD /UP/new", b"550 Directory access denied.\r\n"),
    # The listed directories themselves, as written, keep their rights.
    ("cased", "CWD /pub", b"250 CWD command successful.\r\n"),
    ("cased", "MKD /rw/new", b'257 "/c/home/rw/new" directory created.\r\n'),
    ("drop", "MKD /up/new", b'257 "/c/home/up/new" directory created.\r\n'),
])
def test_directory_lists_compare_letter_case_on_a_case_sensitive_drive(daemon_factory, user, command, reply):
    users = {"cased": {"rt": "/c/home", "rd": "/c/home/pub:/c/home/rw", "wd": "/c/home/rw"},
             "drop": {"rt": "/c/home", "ud": "/c/home/up"}}
    d = daemon_factory(users=users)
    for name in ("pub", "PUB", "rw", "RW", "up", "UP"):
        (d.root / "c" / "home" / name).mkdir(parents=True)
        (d.root / "c" / "home" / name / "file.txt").write_bytes(b"f")
    raw = d.raw()
    assert raw.command(f"USER {user}").endswith(f"230 User {user} logged in.\r\n".encode())
    if command.startswith(("STOR", "STOU")):
        data = socket.create_connection(passive(raw), timeout=10)
        assert raw.command(command) == reply
        data.close()
    else:
        assert raw.command(command) == reply
    for name in ("RW", "UP"):
        assert sorted(p.name for p in (d.root / "c" / "home" / name).iterdir()) == ["file.txt"]


# --- 9. password guessing is slowed and then banned -----------------------------------------

def fail_login(port, user="alice"):
    """One failed login on a connection of its own; the PASS reply and how long it took."""
    raw = RawClient(port, timeout=30)
    try:
        if not raw.greeting.startswith(b"220"):
            return raw.greeting, 0.0
        raw.command(f"USER {user}")
        started = time.monotonic()
        reply = raw.command("PASS wrong")
        return reply, time.monotonic() - started
    finally:
        raw.close()


def test_failed_logins_slow_down_then_ban_the_address_but_no_other(daemon_factory):
    users = {"alice": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}}
    d = daemon_factory(users=users, args=["--ban-after=4", "--ban-time=3", "-c1"])
    # One or two mistakes cost nothing; after the second, the next attempt waits 1 s.
    delays = []
    for _ in range(3):
        reply, took = fail_login(d.port)
        assert reply == b"530 Login failed.\r\n"
        delays.append(took)
    assert delays[0] < 0.8 and delays[1] < 0.8 and 0.9 < delays[2] < 1.8, delays
    # While the fourth guess waits its 2 s, another address is served at once.
    waiting = threading.Thread(target=fail_login, args=(d.port,))
    waiting.start()
    time.sleep(0.3)
    other = RawClient.__new__(RawClient)
    other.sock = socket.create_connection(("127.0.0.1", d.port), timeout=10, source_address=("127.0.0.2", 0))
    other.buffer = b""
    assert other.reply().startswith(b"220")
    started = time.monotonic()
    assert other.command("USER alice") == b"331 Password required for alice.\r\n"
    assert other.command("PASS secret").endswith(b"230 User alice logged in.\r\n")
    assert time.monotonic() - started < 0.8
    other.close()
    waiting.join(30)
    # The fourth failure banned 127.0.0.1, with one line a log watcher can match.
    assert ":Login ban for 127.0.0.1: 4 failed logins, refused for 3 seconds\r\n" in d.wait_log("Login ban")
    assert greeted(d.port) == b"421 Service not available, too many failed logins from your address.\r\n"
    assert greeted(d.port, source="127.0.0.2").startswith(b"220")
    # The ban ends by itself.
    assert wait_for(lambda: greeted(d.port).startswith(b"220"), timeout=10, step=0.5)
    raw = d.raw()
    raw.command("USER alice")
    assert raw.command("PASS secret").endswith(b"230 User alice logged in.\r\n")


def test_ban_options_refuse_bad_values(daemon_factory):
    for option, message in [("--ban-after=x", "--ban-after needs a number"),
                            ("--ban-time=0", "--ban-time needs a number of seconds"),
                            ("--session-lease=1", "--session-lease needs a number of seconds from 2 to 600"),
                            ("--session-lease=601", "--session-lease needs a number of seconds from 2 to 600")]:
        d = daemon_factory(args=[option], wait=False)
        assert d.wait_exit() == 2
        assert message in d.stderr()


# --- 10. a locked profile stalls only the login that reads it -------------------------------

def test_locked_profile_does_not_stall_other_clients_user_commands(daemon_factory):
    users = {"alice": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"},
             "bob": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}}
    d = daemon_factory(users=users)
    loaded = d.raw()
    assert loaded.command("USER alice").startswith(b"331")     # alice's entry is in the table now
    lock = sqlite3.connect(d.ini, timeout=1)
    lock.execute("BEGIN EXCLUSIVE")
    try:
        stalled = d.raw(timeout=30)
        stalled.send("USER bob\r\n")                          # reads the locked profile
        time.sleep(0.5)
        other = d.raw()
        started = time.monotonic()
        assert other.command("USER alice") == b"331 Password required for alice.\r\n"
        assert time.monotonic() - started < 1.0
    finally:
        lock.rollback()
        lock.close()
    assert stalled.reply() == b"331 Password required for bob.\r\n"
    assert stalled.command("PASS secret").endswith(b"230 User bob logged in.\r\n")


# --- 11. no data connection to a privileged port --------------------------------------------

@DIALECTS
@pytest.mark.parametrize("port, reply", [
    (0, b"501 Invalid syntax for PORT command.\r\n"),
    (25, b"501 Invalid syntax for PORT command.\r\n"),
    (514, b"501 Invalid syntax for PORT command.\r\n"),
    (1023, b"501 Invalid syntax for PORT command.\r\n"),
    (1024, b"200 PORT command successful.\r\n"),
])
def test_port_below_1024_is_refused(daemon_factory, port, reply, dialect):
    d = start(daemon_factory, args=dialect)
    raw = login(d)
    assert raw.command(f"PORT 127,0,0,1,{port // 256},{port % 256}") == reply
    if not dialect:   # EPRT asks the same function
        assert raw.command(f"EPRT |1|127.0.0.1|{port}|") == reply.replace(b"PORT", b"EPRT")


# --- planted faults: the checks a single changed line would lose ---------------------------

def test_rnto_into_a_directory_without_the_write_right_changes_nothing(daemon_factory):
    d = start(daemon_factory)
    disk(d, "write/a.txt").write_bytes(b"a")
    raw = login(d)
    for target in ("pub/a.txt", "up/a.txt", "a.txt"):
        assert raw.command("RNFR write/a.txt") == b"350 File exists, ready for RNTO.\r\n"
        assert raw.command(f"RNTO {target}") == b"550 File not accessible.\r\n"
        assert not disk(d, target).exists()
    assert disk(d, "write/a.txt").read_bytes() == b"a"


@pytest.mark.parametrize("command", ["STOR", "DELE", "MKD", "RMD", "RNTO"])
def test_write_denied_list_wins_inside_a_write_directory(daemon_factory, command):
    users = {USER: dict(TREE_USERS[USER], **{"wd^": "/c/write/locked"})}
    d = daemon_factory(users=users, args=["-f"])
    for name in ("pub", "write", "write/locked", "write/locked/dir"):
        disk(d, name).mkdir(parents=True, exist_ok=True)
    disk(d, "write/locked/file.txt").write_bytes(b"kept")
    disk(d, "write/free.txt").write_bytes(b"free")
    raw = login(d)
    before = sorted(str(p.relative_to(d.root)) for p in (d.root / "c").rglob("*"))
    if command == "STOR":
        assert raw.command("STOR write/locked/new.txt") == b"550 write/locked/new.txt: Permission denied: this account has no write or upload right here.\r\n"
    elif command == "RNTO":
        assert raw.command("RNFR write/free.txt").startswith(b"350")
        assert raw.command("RNTO write/locked/moved.txt") == b"550 File not accessible.\r\n"
        assert raw.command("RNFR write/locked/file.txt") == b"550 write/locked/file.txt: Permission denied: this account has no write right here.\r\n"
    else:
        argument = {"DELE": "write/locked/file.txt", "MKD": "write/locked/new", "RMD": "write/locked/dir"}
        assert raw.command(f"{command} {argument[command]}").startswith(b"550")
    assert sorted(str(p.relative_to(d.root)) for p in (d.root / "c").rglob("*")) == before
    assert disk(d, "write/locked/file.txt").read_bytes() == b"kept"


def test_wrong_password_with_a_hash_that_begins_alike_is_refused(daemon_factory):
    d = daemon_factory(users={"alice": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}})
    raw = d.raw()
    raw.command("USER alice")
    assert raw.command(f"PASS {NEAR_MISS}") == b"530 Login failed.\r\n"
    raw.command("USER alice")
    assert raw.command("PASS secret").endswith(b"230 User alice logged in.\r\n")


# --- 7. links: rights on what is reached, nothing outside the root ---------------------------

LINK_USER = {"links": {"rt": "/c/home", "rd": "/c/home", "rd^": "/c/home/secret",
                       "wd": "/c/home/rw", "wd^": "/c/home/rw/locked"}}
SECRET = b"SECRET-OF-THE-DENIED-DIRECTORY"
OUTSIDE = b"OUTSIDE-OF-THE-ROOT"
HIDDEN_TIME = 978350400   # 1 January 2001, 12:00 UTC
GIVEAWAYS = (f"213 {len(SECRET)}\r\n".encode(), f"213 {len(OUTSIDE)}\r\n".encode(), b"213 200101")

TRAVERSAL = [
    "..", "../", "...", "../..", "../../..", ".../...", "./../.", "../outside/outside.txt",
    "../../../../../../etc/passwd", "/../outside/outside.txt", "\\..\\outside\\outside.txt",
    "..\\..\\..\\etc\\passwd", "//..//..//outside", "/./../.", "pub/../../outside",
    "pub/..../outside", "pub//../..//../outside/outside.txt", "../" * 80 + "etc/passwd",
    "../" * 84 + "etc/passwd",  # too long once joined: refused whole
    "%2e%2e/outside", "..%2foutside", ".. /outside", "~", "~root",
    "c:/..", "c:\\..\\..", "/c:/../../outside", "*", "../*",
    # links: into the denied directory, out of the root, dangling out of it
    "pub/to_secret/hidden.txt", "pub/secret_file", "pub/to_secret", "pub/escape/outside.txt",
    "pub/escape", "rw/escape_dir/outside.txt", "rw/escape_dir/new.txt", "rw/dangling",
    "rw/to_locked/file.txt", "rw/to_locked/new.txt", "secret/hidden.txt",
]


def snapshot(top, skip):
    """Every path under `top` with its kind and content, except below the `skip` directory."""
    state = {}
    for path in sorted(top.rglob("*")):
        if skip in path.parents or path == skip:
            continue
        kind = "link" if path.is_symlink() else "dir" if path.is_dir() else "file"
        state[str(path.relative_to(top))] = (kind, os.readlink(path) if kind == "link"
                                             else path.read_bytes() if kind == "file" else None)
    return state


def link_tree(d):
    c = d.root / "c"
    for name in ("home/pub", "home/secret", "home/rw/locked", "outside"):
        (c / name).mkdir(parents=True, exist_ok=True)
    (c / "home/pub/ok.txt").write_bytes(b"ok")
    (c / "home/secret/hidden.txt").write_bytes(SECRET)
    (c / "home/rw/locked/file.txt").write_bytes(b"locked")
    (c / "outside/outside.txt").write_bytes(OUTSIDE)
    # What SIZE and MDTM would give away: lengths and a date no other file has.
    for hidden in (c / "home/secret/hidden.txt", c / "outside/outside.txt"):
        os.utime(hidden, (HIDDEN_TIME, HIDDEN_TIME))
    (c / "home/pub/to_secret").symlink_to("../secret")
    (c / "home/pub/secret_file").symlink_to("../secret/hidden.txt")
    (c / "home/pub/escape").symlink_to("../../outside")
    (c / "home/rw/escape_dir").symlink_to("../../outside")
    (c / "home/rw/dangling").symlink_to("../../outside/planted.txt")
    (c / "home/rw/to_locked").symlink_to("locked")
    return c


def transfer(raw, command):
    """A command with a passive data connection: (final reply, data received)."""
    data = socket.create_connection(passive(raw), timeout=10)
    first = raw.command(command)
    if not first.startswith(b"150"):
        data.close()
        return first, b""
    if command.startswith(("STOR", "APPE", "STOU")):
        data.sendall(b"planted")
        data.close()
        received = b""
    else:
        received = read_all(data)
        data.close()
    return raw.reply(), received


def test_traversal_and_link_corpus_reaches_nothing_denied_or_outside(daemon_factory):
    d = daemon_factory(users=LINK_USER)
    c = link_tree(d)
    writable = c / "home" / "rw"
    before = snapshot(c, writable)
    raw = d.raw()
    assert raw.command("USER links").endswith(b"230 User links logged in.\r\n")
    assert raw.command("TYPE I").startswith(b"200")
    for cwd in ("/", "/rw/"):
        assert raw.command(f"CWD {cwd}").startswith(b"250")
        for attack in TRAVERSAL:
            for command in ("RETR", "LIST", "NLST -R"):
                reply, data = transfer(raw, f"{command} {attack}")
                assert SECRET not in data and OUTSIDE not in data, (cwd, command, attack)
                assert b"hidden.txt" not in data and b"outside.txt" not in data, (cwd, command, attack)
            for command in ("STOR", "APPE"):
                transfer(raw, f"{command} {attack}")
            for line in (f"SIZE {attack}", f"MDTM {attack}", f"DELE {attack}", f"MKD {attack}",
                         f"RMD {attack}", "RNFR rw/locked/file.txt", f"RNFR {attack}",
                         "RNTO rw/moved.txt", f"CWD {attack}", f"CWD {cwd}"):
                reply = raw.command(line)
                assert not reply.startswith(GIVEAWAYS), (cwd, line, reply)
    # Only the writable area may have changed, and none of its links' targets.
    assert snapshot(c, writable) == before
    assert not (c / "outside" / "planted.txt").exists()
    assert (c / "home/rw/locked/file.txt").read_bytes() == b"locked"
    assert not (c / "home/rw/locked/new.txt").exists()


SWAPPER = """
import os, sys
swap, outside = sys.argv[1], sys.argv[2]
tmp = swap + ".tmp"
for i in range(2000000):
    os.symlink("ok.txt" if i % 2 else outside, tmp)
    os.replace(tmp, swap)
"""


def test_retr_never_reads_through_a_link_swapped_to_the_outside(daemon_factory):
    d = daemon_factory(users=LINK_USER)
    c = link_tree(d)
    swap = c / "home/pub/swap"
    swap.symlink_to("ok.txt")
    # A local user flips the link between a file inside and one outside, atomically, from a
    # process of its own (bounded: it ends by itself, or is stopped by its PID below).
    flipper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(swap), str(c / "outside/outside.txt")])
    raw = d.raw()
    try:
        assert raw.command("USER links").endswith(b"230 User links logged in.\r\n")
        assert raw.command("TYPE I").startswith(b"200")
        served = 0
        for _ in range(300):
            reply, data = transfer(raw, "RETR pub/swap")
            assert data in (b"", b"ok"), data
            served += reply == OK
    finally:
        flipper.kill()
        flipper.wait(10)
    assert served > 0           # the inside file was served whenever the link pointed to it


# --- third pass: what the new probes broke ---------------------------------------------------

GUESSER_USERS = {"tom": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"},
                 "eve": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}}


def guess_between_own_logins(d):
    """Two wrong passwords for tom, then a right one for the guesser's own account, on one
    connection, round after round: a success must not wipe the failures."""
    raw = d.raw(timeout=30)
    for _ in range(4):
        for user, password in (("tom", "wrong"), ("tom", "wrong"), ("eve", "secret")):
            if not raw.command(f"USER {user}").startswith(b"331"):
                return
            if raw.command(f"PASS {password}").startswith(b"421"):
                return


def guess_all_at_once(d, connections=150):
    """Many connections send their PASS together: each is counted before it is checked."""
    clients = [RawClient(d.port, timeout=60) for _ in range(connections)]
    for raw in clients:
        raw.send("USER tom\r\n")
    for raw in clients:
        assert raw.reply().startswith(b"331")
    for raw in clients:
        raw.send("PASS wrong\r\n")
    replies = [raw.reply() for raw in clients]
    for raw in clients:
        raw.close()
    assert all(r in (b"530 Login failed.\r\n",
                     b"421 Service not available, too many failed logins from your address.\r\n")
               for r in replies), set(replies)


@pytest.mark.parametrize("limit, guess", [(4, guess_between_own_logins), (10, guess_all_at_once)],
                         ids=["an account of its own", "all at once"])
def test_guessing_is_banned_within_the_limit(daemon_factory, limit, guess):
    d = daemon_factory(users=GUESSER_USERS, args=[f"--ban-after={limit}", "--ban-time=600", "-c1"])
    guess(d)
    log = d.wait_log("Login ban")
    assert f":Login ban for 127.0.0.1: {limit} failed logins" in log
    # No more passwords were checked than the limit allows.
    assert log.count(":Login failed from 127.0.0.1 for user tom") == limit
    assert greeted(d.port) == b"421 Service not available, too many failed logins from your address.\r\n"


def plant_status_link(rundir, outside):
    victim = outside / "victim"
    victim.write_bytes(b"precious")
    (rundir / "velmorad.status.new").symlink_to(victim)
    return {}, [victim]


def plant_dangling(name):
    def plant(rundir, outside):
        (rundir / name).symlink_to(outside / "created")
        return {}, [outside / "created"]
    return plant


def fallback_run_directory(mode=None, link=False):
    """No VELMORAD_RUNDIR nor XDG_RUNTIME_DIR: the daemon's own directory in $TMPDIR,
    optionally planted beforehand (open to others, or as a link to elsewhere)."""
    def plant(rundir, outside):
        private = outside / f"velmorad-{os.geteuid()}"
        if link:
            (outside / "elsewhere").mkdir()
            private.symlink_to(outside / "elsewhere")
        elif mode is not None:
            private.mkdir()
            private.chmod(mode)
        return {"VELMORAD_RUNDIR": "", "XDG_RUNTIME_DIR": "", "TMPDIR": str(outside)}, [outside / "elsewhere"]
    return plant


@pytest.mark.parametrize("plant, refusal", [
    (plant_status_link, None),
    (plant_dangling("velmorad.status.new"), None),
    (plant_dangling("velmorad.lock"), "cannot use the lock file"),
    (fallback_run_directory(), None),
    (fallback_run_directory(mode=0o777), "open to other users"),
    (fallback_run_directory(link=True), "cannot use the run directory"),
], ids=["status temp links to a file", "status temp dangles", "lock dangles", "private fallback",
        "fallback open to others", "fallback is a link"])
def test_run_directory_files_never_follow_links(daemon_factory, tmp_path, plant, refusal):
    outside = tmp_path / "outside"
    outside.mkdir()
    rundir = tmp_path / "daemon0" / "run"
    rundir.mkdir(parents=True)
    env, untouched = plant(rundir, outside)
    before = {p: p.read_bytes() if p.is_file() else None for p in untouched if p.exists() or p.is_symlink()}
    d = daemon_factory(env=env, wait=refusal is None)
    if refusal:
        assert d.wait_exit() == 1
        assert refusal in d.stderr()
    else:
        assert d.raw().command("NOOP") == b"200 NOOP command successful.\r\n"
        used = outside / f"velmorad-{os.geteuid()}" if env else rundir
        assert wait_for(lambda: (used / "velmorad.status").is_file())
        assert not (used / "velmorad.status").is_symlink()
        if env:
            assert (used.stat().st_mode & 0o777) == 0o700 and used.stat().st_uid == os.geteuid()
    # Nothing outside was written or created.
    assert {p: p.read_bytes() if p.is_file() else None for p in untouched if p.exists() or p.is_symlink()} == before
    assert not (outside / "created").exists()
    if (outside / "elsewhere").exists():
        assert list((outside / "elsewhere").iterdir()) == []


SERVE_AS_NOBODY = """
import os, socket, sys
os.setgid(65534)
os.setuid(65534)
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
server.settimeout(20)
print("ready", flush=True)
conn, _ = server.accept()
conn.settimeout(5)
try:
    request = conn.recv(1)
except OSError:
    request = b""
if request:
    conn.send(b"k")
print(repr(request), flush=True)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="serving the socket as another user needs root")
def test_second_start_hands_nothing_to_another_users_socket(tmp_path):
    import fcntl
    import shutil
    import tempfile
    rundir = Path(tempfile.mkdtemp(prefix="velm-run-", dir="/tmp"))   # reachable by nobody
    try:
        rundir.chmod(0o777)
        with open(rundir / "velmorad.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)                           # "another instance runs"
            server = subprocess.Popen([sys.executable, "-c", SERVE_AS_NOBODY, str(rundir / "velmorad.sock")],
                                      stdout=subprocess.PIPE)
            try:
                assert server.stdout.readline() == b"ready\n"
                env = dict(os.environ, VELMORAD_RUNDIR=str(rundir))
                second = subprocess.run([binary("velmorad"), "-q", f"-I{tmp_path / 'velmorad.ini'}"], env=env,
                                        capture_output=True, timeout=30)
                assert second.returncode == 1
                assert b"is served by another user" in second.stderr
                assert server.stdout.readline() == b"b''\n"              # no request reached it
            finally:
                stop_process(server)
    finally:
        shutil.rmtree(rundir)


def escaped(data):
    """The form the logs show: bytes below 0x20, DEL, C1 controls and malformed UTF-8 as
    \\xHH; everything else as it is."""
    out, i = "", 0
    while i < len(data):
        for length in (4, 3, 2, 1):
            try:
                char = data[i:i + length].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(char) == 1 and not (ord(char) < 0x20 or 0x7f <= ord(char) <= 0x9f):
                out += char
                i += length
                break
        else:
            out += f"\\x{data[i]:02x}"
            i += 1
    return out


def raw_bytes_in(text):
    """Control bytes and C1 controls left in a log once its line ends are taken out."""
    lines = text.replace("\r\n", "").replace("\n", "")
    return [c for c in lines if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f]


HOSTILE = [b"\x1b[1A\x1b[2Kx", b"a\x07b\x7fc", b"\xfe\xc0\xafz", b"\xc2\x9b2J", b"caf\xc3\xa9 \xe2\x82\xac"]


@DIALECTS
@pytest.mark.parametrize("hostile", HOSTILE, ids=["ESC", "BEL DEL", "malformed", "C1 CSI", "well-formed"])
def test_logs_show_control_bytes_escaped(daemon_factory, hostile, dialect):
    message = "Welcome, %p!\n"
    users = {"guest": {"pass": "eml", "rt": "/c", "rd": "/c"}, **TREE_USERS}
    d = daemon_factory(users=users, args=["-c3r", "-f", "-u", *dialect])
    (d.root / "lm.msg").write_text(message)
    write_profile(d.ini, {"Uguest": {"lm": str(d.root / "lm.msg")}})
    disk(d, "pub").mkdir()
    disk(d, "pub").joinpath(os.fsdecode(b"f" + hostile)).write_bytes(b"data")

    raw = d.raw()
    raw.command(b"USER " + hostile)                                 # command log, replies too
    raw.command(b"SITE " + hostile)
    raw.command("USER guest")
    welcome = raw.command(b"PASS \x1bx\rz" + hostile)              # the guest's address: user log, %p
    assert welcome.startswith(b"230-Welcome, ") and welcome.count(b"\r") == welcome.count(b"\r\n")
    data = socket.create_connection(passive(raw), timeout=10)
    served = raw.command(b"RETR pub/f" + hostile)                   # transfer log
    # The modern dialect takes names as UTF-8: a malformed one names no file.
    assert served.startswith(b"150") or (not dialect and hostile == HOSTILE[2])
    if served.startswith(b"150"):
        read_all(data)
        assert raw.reply() == OK
    data.close()
    raw.command("QUIT")
    d.wait_log("1:Connection closed")
    logs = [d.command_log, d.user_log] + ([d.transfer_log] if served.startswith(b"150") else [])
    assert wait_for(lambda: all(log.exists() for log in logs))
    for log in logs:
        text = log.read_bytes().decode("utf-8", errors="surrogateescape")
        assert raw_bytes_in(text) == [], (log.name, text)
        assert not any(0xdc80 <= ord(c) <= 0xdcff for c in text), (log.name, text)
        assert escaped(hostile) in text, (log.name, text)


def sound_profile(path):
    """A profile of many users (alice among them) spread over several pages."""
    users = {f"Uuser{i}": {"pass": HASH_SECRET, "rd": "/c/home/" + "y" * 40} for i in range(150)}
    write_profile(path, {"Ualice": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}, **users})


def truncated(path):
    sound_profile(path)
    path.write_bytes(path.read_bytes()[:8192])


def damaged_page(path):
    """The listing of users still reads, the users' keys do not."""
    sound_profile(path)
    data = bytearray(path.read_bytes())
    data[4096:8192] = b"\xaa" * 4096
    path.write_bytes(bytes(data))


def garbage(path):
    path.write_bytes(bytes((i * 151 + 7) % 256 for i in range(8192)))


def text_profile(path):
    path.write_text(f"[Ualice]\npass={HASH_SECRET}\nrt=/c\nrd=/c\n")


@pytest.mark.parametrize("damage", [truncated, damaged_page, garbage, text_profile],
                         ids=["truncated", "damaged page", "garbage", "text"])
def test_damaged_profile_is_named_and_never_exported(daemon_factory, tmp_path, damage):
    ini = tmp_path / "velmorad.ini"
    damage(ini)
    damaged = ini.read_bytes()
    d = daemon_factory(ini=ini, args=["--ban-after=3", "-c1"])
    problem = f"Profile {ini} cannot be read: "
    assert problem in d.wait_log(problem) and problem in d.stderr()
    # Every login fails, as for an unknown name, but a failure of the server's is no guess.
    for _ in range(5):
        raw = RawClient(d.port, timeout=30)
        assert raw.command("USER alice").startswith(b"331")
        assert raw.command("PASS secret") == b"530 Login failed.\r\n"
        raw.close()
    assert greeted(d.port).startswith(b"220")
    log = d.log()
    assert "Login ban" not in log and "Login failed from" not in log
    assert log.count(problem) == 1 and d.stderr().count(problem) == 1      # once per change
    # The password tool says it failed, and neither the profile nor the text file changes.
    text = tmp_path / "TRUSERS.VLM"
    text.write_bytes(b"user:alice:kept:\r\n\r\n")
    result = subprocess.run([binary("velmpwd"), f"-I{ini}", f"-T{text}"], input=b"alice\nnew\nnew\n",
                            capture_output=True, timeout=30)
    assert result.returncode == 1 and result.stdout.endswith(b"Couldn't change passwd\n")
    assert f"cannot read the profile {ini}: ".encode() in result.stderr
    assert text.read_bytes() == b"user:alice:kept:\r\n\r\n"
    assert ini.read_bytes() == damaged


# --- slow clients: dripped lines, no login, a dripped or broken PROXY header ----------------

def drip(port, data, interval, limit, cycle):
    """Sends `data` a byte at a time, `interval` seconds apart (round again when `cycle`), for
    at most `limit` seconds; (everything the daemon sent, seconds until it closed or None)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    received, started, i = b"", time.monotonic(), 0
    try:
        while time.monotonic() - started < limit:
            if i < len(data) or cycle:
                try:
                    sock.sendall(data[i % len(data):i % len(data) + 1])
                except OSError:
                    return received, time.monotonic() - started
                i += 1
            sock.settimeout(interval)
            try:
                chunk = sock.recv(4096)
            except socket.timeout:
                continue
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return received, time.monotonic() - started
            received += chunk
        return received, None
    finally:
        sock.close()


PROXY_V1 = b"PROXY TCP4 192.0.2.9 127.0.0.1 50000 21\r\n"
BALANCER = ["--proxy-protocol=v1", "--proxy-from=127.0.0.1/32", "-t60"]
SLOW_CLIENTS = [
    # (daemon options, bytes, byte interval, cycle, the daemon's last words, when it closes, log)
    pytest.param(["-t2"], b"USER someone", 0.25, True,
                 b"421 Timeout (2 seconds): closing control connection\r\n", (1.5, 4.5),
                 "Connection has timed out (2 seconds)", id="line dripped past -t"),
    pytest.param(["-t60", "--login-time=3"], b"NOOP\r\n", 0.1, True,
                 b"421 Login not completed in 3 seconds: closing control connection\r\n", (2.5, 5.5),
                 "Login not completed in time (3 seconds)", id="no login within --login-time"),
    pytest.param(BALANCER, PROXY_V1, 0.3, False, b"", (4.0, 8.0),
                 "closed: no PROXY header", id="PROXY header dripped"),
    pytest.param(BALANCER, PROXY_V1.replace(b"9 127", b"9\0 127"), 0.0, False, b"", (0.0, 3.0),
                 "closed: malformed PROXY header", id="PROXY v1 header with a NUL"),
]


@DIALECTS
@pytest.mark.parametrize("args, data, interval, cycle, last, within, logged", SLOW_CLIENTS)
def test_slow_clients_are_bounded(daemon_factory, args, data, interval, cycle, last, within, logged, dialect):
    d = daemon_factory(args=[*args, "-c1", *dialect])
    received, closed = drip(d.port, data, interval or 0.05, limit=15.0, cycle=cycle)
    assert closed is not None, received              # still open after 15 s
    assert within[0] <= closed <= within[1], closed
    assert received.endswith(last)
    if not last:
        assert received == b""                       # never greeted
    assert logged in d.wait_log(logged)


def through_balancer(port, client):
    """A connection from the balancer (127.0.0.1) that speaks for `client`; its greeting."""
    raw = RawClient(port, read_greeting=False, timeout=30)
    raw.send(f"PROXY TCP4 {client} 127.0.0.1 40000 21\r\n")
    raw.greeting = raw.reply()
    return raw


def test_address_banned_through_the_proxy_header_stays_banned_through_the_balancer(daemon_factory):
    users = {"alice": {"pass": HASH_SECRET, "rt": "/c", "rd": "/c"}}
    d = daemon_factory(users=users, args=["--proxy-protocol=v1", "--proxy-from=127.0.0.1/32",
                                          "--ban-after=2", "--ban-time=60", "-c1"])
    for _ in range(2):
        raw = through_balancer(d.port, "198.51.100.7")
        assert raw.greeting.startswith(b"220")
        raw.command("USER alice")
        assert raw.command("PASS wrong") == b"530 Login failed.\r\n"
        raw.close()
    assert ":Login ban for 198.51.100.7: 2 failed logins" in d.wait_log("Login ban")
    banned = b"421 Service not available, too many failed logins from your address.\r\n"
    assert through_balancer(d.port, "198.51.100.7").greeting == banned
    # The ban is the client's, not the balancer's: other clients behind it are served.
    other = through_balancer(d.port, "198.51.100.8")
    assert other.greeting.startswith(b"220")
    other.command("USER alice")
    assert other.command("PASS secret").endswith(b"230 User alice logged in.\r\n")
    assert through_balancer(d.port, "198.51.100.7").greeting == banned
