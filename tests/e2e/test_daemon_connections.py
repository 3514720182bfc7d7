"""Control connections: the greeting file, the gathering of command lines with its quirks, the
idle time-out and the connection limit."""
import re
import socket
import time

import pytest

from conftest import VERSION, wait_for

TITLE = "Velmora's FTPdaemon v1.8"


def test_greeting_file_with_macros(daemon_factory):
    greeting = (b"Hello %h, this is %v\r\n"
                b"Users: %ng of %mg\n"
                b"%i [%p] %d|\n"
                b"100%% %q %\n"
                b"\n"
                b"\r\n"
                b"Limit %m users, %m. users\n"
                b"now %t\n"
                b"cut\0after zero\n"
                b"last line without line feed")
    d = daemon_factory(greeting=greeting)
    host = socket.gethostname()[:49]
    greeting_reply = d.raw().greeting.decode("latin-1").split("\r\n")
    assert greeting_reply[:7] == [
        f"220-Hello {host}, this is {TITLE}",
        "220-Users: 1 of unlimited",
        "220-USER_UNKNOWN [] |",
        "220-100% q ",
        "220-",
        "220-",
        "220-Limit unlimitedusers, unlimited users",
    ]
    assert re.fullmatch(r"220-now (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d:\d\d \d{4}",
                        greeting_reply[7])
    assert greeting_reply[8:] == ["220-cut", f"220 {host} FTP server (Velmora FTP {VERSION}) ready.", ""]


def test_greeting_file_only_its_first_8096_bytes_count(daemon_factory):
    line = b"x" * 99 + b"\n"                       # 100 bytes a line
    text = line * 80 + b"y" * 95 + b"\n" + b"z" * 10 + b"\n"   # the y line ends at byte 8096
    d = daemon_factory(greeting=text, args=["-n7"])
    lines = d.raw().greeting.split(b"\r\n")
    assert lines.count(b"220-" + b"x" * 99) == 80
    assert b"220-" + b"y" * 95 in lines and b"220-" + b"z" * 10 not in lines


def test_missing_greeting_file_sends_only_the_greeting(daemon_factory, tmp_path):
    d = daemon_factory(args=[f"-d{tmp_path / 'nothing.msg'}"])
    assert d.raw().greeting.startswith(b"220 ")


@pytest.fixture
def daemon(daemon_factory):
    # The classic dialect's line gathering (the modern one is in test_dialect_rfc959.py).
    return daemon_factory(args=["-c3r", "--classic"])


def test_line_gathering(daemon):
    raw = daemon.raw()
    # Two commands in one segment are one line: only its first word counts.
    assert raw.command(b"NOOP\r\nSYST") == b"200 NOOP command successful.\r\n"
    # A bare LF ends the line like CR LF.
    raw.send(b"NOOP\n")
    assert raw.reply() == b"200 NOOP command successful.\r\n"
    # A line may arrive in pieces; only a chunk that ends in LF ends it.
    raw.send(b"SY")
    assert wait_for(lambda: daemon.has_read(raw.sock))
    raw.send(b"ST\r")
    assert wait_for(lambda: daemon.has_read(raw.sock))
    assert raw.command(b"") == b"215 UNIX type:OS/2\r\n"
    # A chunk that begins with a byte above 0x80 is dropped whole, the text behind it too.
    raw.send(b"\xff\xf4NOOP\r\n")
    assert wait_for(lambda: daemon.has_read(raw.sock))
    assert raw.command(b"SYST") == b"215 UNIX type:OS/2\r\n"
    # 0x80 itself is no Telnet command byte: the line is an unknown word.
    assert raw.command(b"\x80NOOP") == b"502 Unknown command\r\n"
    # A zero byte ends the line.
    assert raw.command(b"NOOP\0trailing") == b"200 NOOP command successful.\r\n"
    # 278 characters and CR LF fill the buffer exactly and are still one line.
    assert raw.command(b"NOOP " + b"x" * 273) == b"200 NOOP command successful.\r\n"
    assert raw.command(b"NOO") == b"502 Unknown command\r\n"
    raw.command(b"QUIT")
    log = daemon.wait_log("1:Connection closed")
    assert "1:NOOP\\x0d\\x0aSYST\r\n" in log  # the record stays one line
    assert "1:Unknown Cmd:NOO \r\n" in log  # a three-character line gets its blank
    assert "1:Unknown Cmd:\\x80NOO" in log    # logs show bytes that are no UTF-8 escaped


@pytest.mark.parametrize("data, log_line", [
    (b"NOOP " + b"x" * 274 + b"\r\n", None),   # 279 characters: no room for the line end
    (b"\n", "1:Emergency shutdown of thread\r\n"),
])
def test_lines_that_end_the_connection_without_reply(daemon, data, log_line):
    raw = daemon.raw()
    raw.send(data)
    assert raw.closed_by_peer()
    log = daemon.wait_log("1:Connection closed")
    connection_lines = [line for line in log.split("\r\n") if line.startswith("1:")]
    assert connection_lines[1].startswith("1:220 ")  # the greeting; no other reply follows
    assert connection_lines[2:] == ([log_line.rstrip()] if log_line else []) + ["1:Connection closed"]


def test_lone_line_feed_after_a_command(daemon):
    raw = daemon.raw()
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    raw.send(b"\n")
    assert raw.closed_by_peer()
    assert "1:Emergency shutdown of thread\r\n1:Connection closed" in daemon.wait_log("1:Connection closed")


def test_idle_timeout(daemon_factory):
    d = daemon_factory(args=["-t1"])
    raw = d.raw()
    started = time.monotonic()
    assert raw.reply() == b"421 Timeout (1 seconds): closing control connection\r\n"
    assert 0.8 < time.monotonic() - started < 5
    assert raw.closed_by_peer()
    log = d.wait_log("1:Connection closed")
    assert "1:Connection has timed out (1 seconds)\r\n1:Connection closed\r\n" in log


def test_site_idle_changes_the_next_wait(daemon_factory):
    d = daemon_factory(args=["-t1"])
    raw = d.raw()
    assert raw.command("SITE IDLE 3") == b"200 Maximum IDLE time set to 3 seconds\r\n"
    started = time.monotonic()
    assert raw.reply() == b"421 Timeout (3 seconds): closing control connection\r\n"
    assert 2.7 < time.monotonic() - started < 8


def test_connection_limit(daemon_factory):
    d = daemon_factory(args=["-n2", "-c2r"])
    first, second = d.raw(), d.raw()
    assert wait_for(lambda: d.status() == f"{TITLE} Users:2")
    third = d.raw(read_greeting=False)
    assert third.reply() == b"421 Service not available, too many users currently\r\n"
    assert third.closed_by_peer()
    assert d.status() == f"{TITLE} Users:2"
    log = d.wait_log("Attempted login")
    assert "Attempted login, but there were too many users.\r\n" in log
    assert "0:421 Service not available, too many users currently\r\n" in log
    # The refused client took no serial number (a time such as 13:12 holds "3:" too).
    assert not any(line.startswith("3:") for line in log.split("\r\n"))
    first.command("QUIT")
    assert wait_for(lambda: d.status() == f"{TITLE} Users:1")
    assert d.raw().greeting.startswith(b"220 ")
    assert second.command("NOOP") == b"200 NOOP command successful.\r\n"
