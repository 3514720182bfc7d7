"""Login as clients see it: USER and PASS for the three kinds of user, failures, limits,
the login messages with their macros, and the user log."""
import datetime
import ftplib
import io
import re
import socket
import threading
import time

import pytest

from conftest import wait_for

HASH_SECRET = "1e2t/54SMHA"  # "secret" under the fixed salt

USERS = {
    "alice": {"pass": HASH_SECRET, "users": "5", "rt": "/c/home", "rd": "/c/home",
              "lm": "c:\\msg\\alice.msg"},
    "open": {"rt": "/c/open", "rd": "/c/open"},
    "anonymous": {"pass": "eml", "rt": "/c/pub", "rd": "/c/pub", "lm": "c:/msg/guest.msg"},
    "limited": {"pass": HASH_SECRET, "users": "2", "rt": "/c/home"},
    "machine": {"rt": "", "rd": "/c"},
}

ALICE_MSG = b"Hello %i, limit %mx now %nx of %mg (%ng on line)\r\nsecond line\n"
GUEST_MSG = b"Guest %i from %p\n"
HOME_MSG = b"Home of %i\n"


def peer_name():
    """What the daemon's resolver calls 127.0.0.1 (the dotted form when it has no name)."""
    try:
        return socket.gethostbyaddr("127.0.0.1")[0]
    except OSError:
        return "127.0.0.1"


@pytest.fixture
def daemon(daemon_factory):
    d = daemon_factory(users=USERS, args=["-u", "-c1"], env={"LC_ALL": "C"})
    c = d.root / "c"
    for sub in ("msg", "home", "open", "pub"):
        (c / sub).mkdir()
    (c / "msg" / "alice.msg").write_bytes(ALICE_MSG)
    (c / "msg" / "guest.msg").write_bytes(GUEST_MSG)
    (c / "home" / "dir.msg").write_bytes(HOME_MSG)
    return d


def test_password_user_gets_both_message_files_before_230(daemon):
    raw = daemon.raw()
    assert raw.command("USER alice") == b"331 Password required for alice.\r\n"
    assert raw.command("PASS secret") == (
        b"230-Hello alice, limit 5 now 1 of unlimited (1 on line)\r\n"
        b"230-second line\r\n"
        b"230-Home of alice\r\n"
        b"230 User alice logged in.\r\n")
    # A second connection of the same user sees both logins counted.
    ftp = daemon.connect()
    reply = ftp.login("alice", "secret")
    assert reply.startswith("230-Hello alice, limit 5 now 2 of unlimited (2 on line)\n")


def test_ftplib_logins_of_the_three_kinds(daemon):
    ftp = daemon.connect()
    reply = ftp.login("alice", "secret")
    assert reply.startswith("230-Hello alice") and reply.endswith("230 User alice logged in.")
    ftp.quit()

    ftp = daemon.connect()
    # ftplib sends no PASS when USER already answered 230.
    assert ftp.login("open", "ignored") == "230 User open logged in."
    ftp.quit()

    ftp = daemon.connect()
    reply = ftp.login("ftp", "me@example.org")
    assert reply == ("230-Guest anonymous from me@example.org\n"
                     "230 User anonymous logged in with password me@example.org")
    ftp.quit()

    ftp = daemon.connect()
    with pytest.raises(ftplib.error_perm, match="530 Login failed."):
        ftp.login("alice", "wrong")


def test_no_password_user_is_logged_in_by_user_alone_and_cannot_change(daemon):
    raw = daemon.raw()
    assert raw.command("USER open") == b"230 User open logged in.\r\n"
    assert raw.command("USER alice") == b"530 Can't change user from account open.\r\n"
    # PASS right after USER logs in again.
    assert raw.command("USER open") == b"530 Can't change user from account open.\r\n"
    assert raw.command("PASS whatever") == b"230 User open logged in.\r\n"
    assert raw.command("PASS again") == b"503 Login with USER first.\r\n"


def test_guest_login_quiet_dash_and_empty_address(daemon):
    raw = daemon.raw()
    assert raw.command("USER ftp") == b"331 Guest Login OK. Send complete e-mail address as password\r\n"
    # "PASS " with nothing behind the blank is a wrong password, not a missing one.
    assert raw.command("PASS ") == b"530 Login failed.\r\n"
    assert raw.command("PASS x@y") == b"503 Login with USER first.\r\n"
    assert raw.command("USER ftp") == b"331 Guest Login OK. Send complete e-mail address as password\r\n"
    # A leading dash silences the message files and is not part of the address.
    assert raw.command("PASS -me@example.org") == b"230 User anonymous logged in with password me@example.org\r\n"
    assert raw.command("USER alice") == b"530 Can't change user from account anonymous.\r\n"


def test_guest_waiting_for_pass_cannot_switch_but_password_user_can(daemon):
    raw = daemon.raw()
    raw.command("USER anonymous")
    assert raw.command("USER alice") == b"530 Can't change user from account anonymous.\r\n"
    raw = daemon.raw()
    assert raw.command("USER alice") == b"331 Password required for alice.\r\n"
    assert raw.command("USER open") == b"230 User open logged in.\r\n"


def test_pass_needs_user_right_before_it(daemon):
    raw = daemon.raw()
    assert raw.command("PASS secret") == b"503 Login with USER first.\r\n"
    raw.command("USER alice")
    raw.command("NOOP")
    assert raw.command("PASS secret") == b"503 Login with USER first.\r\n"
    raw.command("USER alice")
    assert raw.command("PASS") == b"530 Login failed.\r\n"  # no argument: not counted
    raw.command("USER alice")
    assert raw.command("PASS") == b"530 Login failed.\r\n"
    raw.command("USER alice")
    assert raw.command("PASS secret").endswith(b"230 User alice logged in.\r\n")


def test_three_failures_close_and_a_success_resets_the_count(daemon):
    raw = daemon.raw()
    for _ in range(2):
        raw.command("USER alice")
        assert raw.command("PASS wrong") == b"530 Login failed.\r\n"
    raw.command("USER alice")
    assert raw.command("PASS secret").endswith(b"230 User alice logged in.\r\n")
    for _ in range(2):
        raw.command("USER nobody")
        assert raw.command("PASS wrong") == b"530 Login failed.\r\n"
    raw.command("USER alice")
    assert raw.command("PASS wrong") == b"530 Repeated login failures...Goodbye.\r\n"
    assert raw.closed_by_peer()
    log = daemon.wait_log("repeated login failures")
    serial = re.search(r"^(\d+):repeated login failures, user disconnected\r$", log, re.M).group(1)
    assert f"{serial}:Login failed for alice.\r\n" in log
    assert f"{serial}:Login failed for USER_UNKNOWN.\r\n" in log
    # The closed connection gave its count back.
    assert wait_for(lambda: "Connection closed" in daemon.log())


def test_failure_limit_one_closes_at_once(daemon_factory):
    d = daemon_factory(users=USERS, args=["-l1"])
    raw = d.raw()
    raw.command("USER alice")
    assert raw.command("PASS wrong") == b"530 Repeated login failures...Goodbye.\r\n"
    assert raw.closed_by_peer()


def test_per_user_limit_is_taken_at_user_and_given_back_at_logout(daemon):
    first, second = daemon.raw(), daemon.raw()
    assert first.command("USER limited") == b"331 Password required for limited.\r\n"
    assert second.command("USER limited") == b"331 Password required for limited.\r\n"
    third = daemon.raw()
    assert third.command("USER limited") == b'530 Too many of "limited" already logged in.\r\n'
    assert third.closed_by_peer()
    # A failed PASS gives the count back at once.
    assert second.command("PASS wrong") == b"530 Login failed.\r\n"
    fourth = daemon.raw()
    assert fourth.command("USER limited") == b"331 Password required for limited.\r\n"
    assert fourth.command("PASS secret") == b"230-Home of limited\r\n230 User limited logged in.\r\n"
    # So does the end of the connection; QUIT's reply comes before the release, so wait
    # for the connection to be closed on the daemon's side.
    closed_before = daemon.log().count("Connection closed")
    assert first.command("QUIT").startswith(b"221")
    assert wait_for(lambda: daemon.log().count("Connection closed") > closed_before)
    fifth = daemon.raw()
    assert fifth.command("USER limited") == b"331 Password required for limited.\r\n"


def test_user_while_logged_in_ends_the_login_first(daemon):
    raw = daemon.raw()
    raw.command("USER alice")
    raw.command("PASS -secret")
    assert raw.command("USER limited") == b"331 Password required for limited.\r\n"
    # The login ended with its user-log record, before the new name was looked up.
    assert wait_for(lambda: daemon.user_log.exists() and b"User alice" in daemon.user_log.read_bytes())


def test_whole_machine_user_gets_rootdir_msg_of_the_program_directory(daemon_factory, tmp_path,
                                                                      monkeypatch):
    # Started through a link in a directory of its own, velmorad takes that directory as its
    # program directory, and "rootdir.msg" from it.
    import daemon as daemon_module
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    (program_dir / "velmorad").symlink_to(daemon_module.BIN / "velmorad")
    (program_dir / "rootdir.msg").write_bytes(b"The whole machine, %i.\n")
    monkeypatch.setattr(daemon_module, "BIN", program_dir)
    d = daemon_factory(users=USERS)
    raw = d.raw()
    assert raw.command("USER machine") == b"230-The whole machine, machine.\r\n230 User machine logged in.\r\n"


def test_bad_input_names_and_passwords(daemon):
    raw = daemon.raw()
    assert raw.command("USER") == b"501 Invalid syntax for USER command.\r\n"
    assert raw.command("USER ") == b"501 Invalid syntax for USER command.\r\n"
    long_name = "a" * 19
    assert raw.command("USER " + long_name) == f"331 Password required for {long_name}.\r\n".encode()
    assert raw.command("PASS secret") == b"530 Login failed.\r\n"
    assert daemon.wait_log("Login failed for USER_UNKNOWN.")

    # 300 characters do not fit the 280-byte line buffer: the connection ends without a
    # reply, and the login count it held comes back.
    closed_before = daemon.log().count("Connection closed")
    for _ in range(2):
        raw = daemon.raw()
        assert raw.command("USER limited") == b"331 Password required for limited.\r\n"
        raw.send("PASS " + "p" * 300 + "\r\n")
        assert raw.closed_by_peer()
    assert wait_for(lambda: daemon.log().count("Connection closed") == closed_before + 2)
    for _ in range(2):
        assert daemon.raw().command("USER limited") == b"331 Password required for limited.\r\n"

    raw = daemon.raw()
    raw.command("USER alice")
    assert raw.command("PASS " + "p" * 270) == b"530 Login failed.\r\n"
    raw.command("USER ftp")
    reply = raw.command("PASS " + "g" * 260)
    # The reply is cut to the line buffer, its line end kept; the guest is logged in.
    assert reply.startswith(b"230-Guest anonymous from ggg")
    final = reply.split(b"\r\n")[-2]
    assert final.startswith(b"230 User anonymous logged in with password ggg")
    assert len(final) + 2 < 280 and reply.endswith(b"\r\n")


USER_RECORD = re.compile(
    rb"User (?P<name>\S+) from (?P<host>\S+)  \((?P<guest>[^)]*)\)\r\n"
    rb"User#:(?P<serial>\d+)     Login: (?P<in_h>\d\d):(?P<in_m>\d\d) (?P<in_date>\d+/\d+/\d+)"
    rb"    Logout: (?P<out_h>\d\d):(?P<out_m>\d\d) (?P<out_date>\d+/\d+/\d+)\r\n"
    rb"\(Files/Bytes\) Uploaded: \(0/0\)   Downloaded: \(0/0\)\r\n\r\n")


def test_user_log_records_for_normal_user_and_guest_and_none_for_failures(daemon):
    day = datetime.date.today()
    failed = daemon.raw()
    failed.command("USER alice")
    failed.command("PASS wrong")
    failed.command("QUIT")
    ftp = daemon.connect()
    ftp.login("alice", "secret")
    ftp.quit()
    ftp = daemon.connect()
    ftp.login("anonymous", "me@example.org")
    ftp.quit()
    assert wait_for(lambda: daemon.user_log.exists() and daemon.user_log.read_bytes().count(b"User#") == 2)
    # Every connection has ended (a user-log record is written before the count drops), so
    # nothing more may arrive.
    assert wait_for(lambda: daemon.status().endswith("Users:0"))
    log = daemon.user_log.read_bytes()
    records = [m.groupdict() for m in USER_RECORD.finditer(log)]
    assert b"".join(m.group(0) for m in USER_RECORD.finditer(log)) == log  # nothing else
    assert [r["name"] for r in records] == [b"alice", b"anonymous"]
    assert [r["guest"] for r in records] == [b"", b"me@example.org"]
    assert all(r["host"] == peer_name().encode() for r in records)
    today = f"{day.month}/{day.day}/{day.year % 100}".encode()  # LC_ALL=C: month first
    for r in records:
        assert r["in_date"] == today and r["out_date"] == today  # (fails only across midnight)
    assert int(records[0]["serial"]) < int(records[1]["serial"])
    assert len(log.split(b"\r\n")) == 9  # two records of four lines


def test_fifty_clients_share_a_limited_user_and_give_every_count_back(daemon_factory):
    d = daemon_factory(users={"shared": {"pass": HASH_SECRET, "users": "5", "rt": "/c"}})
    results = {"in": 0, "full": 0, "other": []}
    lock = threading.Lock()

    def client():
        for _ in range(3):
            raw = d.raw()
            reply = raw.command("USER shared")
            if reply.startswith(b"530 Too many"):
                with lock:
                    results["full"] += 1
                raw.close()
                continue
            reply = raw.command("PASS secret")
            with lock:
                if reply == b"230 User shared logged in.\r\n":
                    results["in"] += 1
                else:
                    results["other"].append(reply)
            raw.command("QUIT")
            raw.close()

    threads = [threading.Thread(target=client) for _ in range(50)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert results["other"] == []
    assert results["in"] + results["full"] == 150 and results["in"] >= 5
    # Every count came back: five logins fit again, a sixth does not.
    assert wait_for(lambda: d.log().count("Connection closed") >= 150, 30)
    held = [d.raw() for _ in range(5)]
    for raw in held:
        assert raw.command("USER shared") == b"331 Password required for shared.\r\n"
    extra = d.raw()
    assert extra.command("USER shared") == b'530 Too many of "shared" already logged in.\r\n'


def test_user_log_counts_transfers_since_login_and_idle_timeout_writes_the_record(daemon_factory):
    writer = {"pass": HASH_SECRET, "rt": "/c/home", "rd": "/c/home", "wd": "/c/home", "ud": "/c/home"}
    d = daemon_factory(users={"writer": writer}, args=["-u", "-t2"], env={"LC_ALL": "C"})
    (d.root / "c" / "home").mkdir()
    ftp = d.connect()
    ftp.login("writer", "secret")
    ftp.storbinary("STOR up.bin", io.BytesIO(b"x" * 300))
    received = []
    ftp.retrbinary("RETR up.bin", received.append)
    ftp.retrbinary("RETR up.bin", received.append)
    assert b"".join(received) == b"x" * 600
    # No QUIT: the idle time-out ends the login, and its record is written before the 421
    # reply goes out, so it is there the moment the reply arrives.
    ftp.sock.settimeout(15)
    assert ftp.getline().startswith("421 Timeout (2 seconds)")
    record = d.user_log.read_bytes()
    assert record.startswith(b"User writer from ")
    assert record.endswith(b"\r\n(Files/Bytes) Uploaded: (1/300)   Downloaded: (2/600)\r\n\r\n")
    assert record.count(b"\r\n") == 4
