"""velmorad's start-up: options, the serial counter, the status file, the single-instance
protocol and the hand-over of connected sockets."""
import os
import pty
import re
import select
import signal
import socket
import stat
import subprocess
import sys
import time

import pytest

from conftest import read_profile, start_warnings, wait_for

TITLE = "Velmora's FTPdaemon v1.8"


def connected_pair():
    """A TCP connection on loopback: (our client end, the server end to hand over)."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname(), timeout=10)
        server, _ = listener.accept()
    return client, server


def read_reply(sock):
    data = b""
    while not data.endswith(b"\r\n") or data.split(b"\r\n")[-2][3:4] != b" ":
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


@pytest.mark.parametrize("port_format", ["0x{:x}", "0{:o}", "{}K"], ids=["hex", "octal", "upper-K"])
def test_port_number_forms(daemon_factory, port_format):
    d = daemon_factory(port_format=port_format)
    assert d.raw().greeting.startswith(b"220 ")


def test_leftmost_option_wins_and_unknown_arguments_are_ignored(daemon_factory):
    # -q on a first start has no effect in the classic dialect (test_daemon_operator.py has
    # the modern one's refusal).
    d = daemon_factory(args=["-t600", "-t30", "-x", "debug", "-q", "--classic"])
    assert d.raw().command("SITE IDLE") == b"200 Current IDLE time set to 600 seconds; max 7200\r\n"


def test_banner_hostname_and_connect_lines(daemon_factory):
    d = daemon_factory(args=["--classic"])  # the classic command log, line for line
    raw = d.raw()
    host = socket.gethostname()[:49]
    assert raw.greeting == f"220 {host} FTP server (IBM OS/2 {TITLE}) ready.\r\n".encode()
    raw.command("QUIT")
    log = d.wait_log("1:Connection closed")
    lines = log.split("\r\n")
    assert lines[0].startswith(f"{TITLE} started ") and lines[1] == f"Hostname: {host}"
    port = raw.sock.getsockname()[1]
    assert lines[2].startswith(f"1:Connection from Addr:127.0.0.1 Port:{port} at ")


def test_serial_numbers_continue_across_clean_stop_and_reset(daemon_factory):
    first = daemon_factory()
    for _ in range(2):
        first.raw().command("QUIT")
    first.wait_log("2:Connection closed")
    assert first.stop() == 0
    assert read_profile(first.ini)["velmorad"]["ulThreadNum"] == "2"

    again = daemon_factory(ini=first.ini)
    again.raw().command("QUIT")
    assert "3:Connection from" in again.wait_log("3:Connection closed")
    assert again.stop() == 0
    assert read_profile(first.ini)["velmorad"]["ulThreadNum"] == "3"

    reset = daemon_factory(ini=first.ini, args=["-R"])
    reset.raw().command("QUIT")
    assert "1:Connection from" in reset.wait_log("1:Connection closed")
    assert reset.stop() == 0
    assert read_profile(first.ini)["velmorad"]["ulThreadNum"] == "1"


def test_status_file_follows_connects_and_disconnects(daemon_factory):
    d = daemon_factory()
    assert d.status() == TITLE
    a = d.raw()
    assert wait_for(lambda: d.status() == f"{TITLE} Users:1")
    b = d.raw()
    assert wait_for(lambda: d.status() == f"{TITLE} Users:2")
    a.command("QUIT")
    b.close()
    assert wait_for(lambda: d.status() == f"{TITLE} Users:0")
    assert d.stop() == 0
    assert d.status() is None  # withdrawn at an orderly end


def test_second_start_with_q_closes_the_running_instance(daemon_factory):
    d = daemon_factory()
    d.raw().command("QUIT")
    d.wait_log("1:Connection closed")
    assert d.run_second(["-q"]) == 0
    assert d.wait_exit() == 0
    assert read_profile(d.ini)["velmorad"]["ulThreadNum"] == "1"
    assert not (d.rundir / "velmorad.sock").exists()


def test_request_socket_is_closed_to_other_users(daemon_factory):
    d = daemon_factory()
    mode = os.stat(d.rundir / "velmorad.sock").st_mode
    # Whoever may connect to it may close the daemon or hand it a connection.
    assert stat.S_ISSOCK(mode) and mode & 0o077 == 0, oct(mode)


ASK_SESSIONS = """
import os, socket, sys
if len(sys.argv) > 2:
    os.setgid(65534)
    os.setuid(65534)
with socket.socket(socket.AF_UNIX) as s:
    s.settimeout(10)
    s.connect(f"/proc/self/fd/{sys.argv[1]}/velmorad.sock")
    got = b""
    try:
        s.sendmsg([b"l"])
        while chunk := s.recv(65536):
            got += chunk
    except (BrokenPipeError, ConnectionResetError):  # closed unread: the request was not taken
        pass
sys.stdout.write(got.decode())
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="asking as another account needs root to switch to it")
def test_a_loosened_request_socket_still_answers_no_other_user(daemon_factory):
    """The socket's mode is the first fence; the daemon checks the caller's account itself, so
    a socket made reachable by mistake still lists and ends nothing for another user."""
    d = daemon_factory()
    os.chmod(d.rundir, 0o711)
    os.chmod(d.rundir / "velmorad.sock", 0o777)
    directory = os.open(d.rundir, os.O_PATH | os.O_DIRECTORY)
    try:
        def ask(*as_nobody):
            return subprocess.run([sys.executable, "-c", ASK_SESSIONS, str(directory), *as_nobody],
                                  pass_fds=[directory], capture_output=True, text=True, timeout=30)
        own = ask()
        assert own.returncode == 0 and own.stdout.startswith("["), own
        other = ask("nobody")
        assert other.returncode == 0, other.stderr
        assert other.stdout == ""
    finally:
        os.close(directory)
    assert d.proc.poll() is None


def test_second_start_without_arguments_changes_nothing(daemon_factory):
    d = daemon_factory()
    raw = d.raw()
    assert d.run_second([]) == 0
    assert d.proc.poll() is None
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    assert wait_for(lambda: d.status() == f"{TITLE} Users:1")


def test_second_start_hands_over_a_socket(daemon_factory):
    d = daemon_factory()
    client, server = connected_pair()
    client_port = client.getsockname()[1]
    with client:
        assert d.run_second([str(server.fileno())], pass_fds=[server.fileno()]) == 0
        server.close()  # the daemon holds its own copy now
        assert read_reply(client).startswith(b"220 ")
        client.sendall(b"NOOP\r\n")
        assert read_reply(client) == b"200 NOOP command successful.\r\n"
        client.sendall(b"QUIT\r\n")
        assert read_reply(client) == b"221 Goodbye.\r\n"
    log = d.wait_log("1:Connection closed")
    assert f"1:Connection from Addr:127.0.0.1 Port:{client_port} at " in log
    assert d.proc.poll() is None  # a listening instance does not end when idle


def test_first_start_serves_handed_sockets_until_none_is_left(daemon_factory):
    first_client, first_server = connected_pair()
    fd = first_server.fileno()
    d = daemon_factory(args=[str(fd)], wait=False, pass_fds=[fd])
    first_server.close()
    with first_client:
        assert read_reply(first_client).startswith(b"220 ")
        # A second start hands over another connection meanwhile.
        second_client, second_server = connected_pair()
        with second_client:
            assert d.run_second([str(second_server.fileno())], pass_fds=[second_server.fileno()]) == 0
            second_server.close()
            assert read_reply(second_client).startswith(b"220 ")
            first_client.sendall(b"QUIT\r\n")
            assert read_reply(first_client) == b"221 Goodbye.\r\n"
            assert wait_for(lambda: d.status() == f"{TITLE} Users:1")
            assert d.wait_exit(timeout=1) is None  # one connection is still served
            second_client.sendall(b"QUIT\r\n")
            assert read_reply(second_client) == b"221 Goodbye.\r\n"
    assert d.wait_exit() == 0
    assert not os.path.exists(d.root / "c" / "never")  # nothing else was touched
    assert not d.port_file.exists()  # it never listened


def test_blank_between_option_and_value_takes_a_socket_number(daemon_factory):
    # "-p 99": port 0, and 99 is a socket to serve; it is none, so the daemon fails on it and ends.
    d = daemon_factory(args=["-p", "99"], wait=False)
    assert d.wait_exit() == 0
    log = d.log()
    assert "Get peername failed...client terminated.\r\n" in log
    assert "1:Connection closed\r\n" in log


def test_port_in_use_fails_loudly(daemon_factory):
    with socket.socket() as busy:
        busy.bind(("0.0.0.0", 0))
        busy.listen(1)
        d = daemon_factory(args=[f"-p{busy.getsockname()[1]}"], wait=False)
        assert d.wait_exit() == 1
    # The reason is named, in the command log and on standard error alike.
    assert "Could not initialise FTP Port: Address already in use\r\n" in d.log()
    assert d.stderr().splitlines()[-2:] == ["Could not initialise FTP Port: Address already in use",
                                            "stopped: it could not listen"]


@pytest.mark.parametrize("option, message", [
    ("--no-such-option", "velmorad: unknown option --no-such-option\n"),
    ("--classic=1", "velmorad: option --classic takes no value\n"),
    ("--port-file=", "velmorad: option --port-file needs a file: --port-file=FILE\n"),
    ("--pasv-ports=50010-50000",
     "velmorad: option --pasv-ports: the range 50010-50000 is reversed (LOW must not exceed HIGH)\n"),
    ("--pasv-ports=0-70000",
     "velmorad: option --pasv-ports needs two ports of 1-65535: --pasv-ports=LOW-HIGH, not 0-70000\n"),
    ("--pasv-address=ftp.example.org",
     "velmorad: option --pasv-address needs an IPv4 address such as 203.0.113.7, not ftp.example.org\n"),
    ("--sandbox=strict", "velmorad: option --sandbox takes on, off, log or trap, not \"strict\"\n"),
    ("--umask=089", "velmorad: option --umask needs an octal mask such as 022 or 027, not \"089\"\n"),
    ("--umask=1777", "velmorad: option --umask takes a mask of 000 to 777, not \"1777\"\n"),
    ("--user=", "velmorad: option --user needs an account: --user=NAME\n"),
])
def test_bad_long_option_stops_the_start_with_exit_code_2(daemon_factory, option, message):
    d = daemon_factory(args=[option], wait=False)
    assert d.wait_exit() == 2
    assert d.stderr() == message


def test_config_file_refusal_names_the_file_and_line(daemon_factory, tmp_path):
    config = tmp_path / "velmorad.conf"
    config.write_text("# no such option below\nclassic\nbogus=1\n")
    d = daemon_factory(args=[f"--config={config}"], wait=False)
    assert d.wait_exit() == 2
    assert d.stderr() == f"velmorad: {config}:3: unknown option --bogus\n"


def bells(screen):
    """BEL characters that are beeps, not the ends of title sequences."""
    return re.sub(rb"\033\][^\a]*\a", b"", screen).count(b"\a")


def read_terminal(fd, until, timeout=10.0):
    data = b""
    deadline = time.monotonic() + timeout
    done = until if callable(until) else (lambda screen: until in screen)
    while not done(data) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                data += os.read(fd, 4096)
            except OSError:
                break
    return data


def test_terminal_title_beeps_and_come_to_front(daemon_factory):
    master, slave = pty.openpty()
    try:
        d = daemon_factory(args=["-b2"], object_window=False, stdout=slave)
        os.close(slave)
        slave = None
        assert f"\033]0;{TITLE}\007".encode() in read_terminal(master, TITLE.encode())
        started = time.monotonic()
        raw = d.raw()
        screen = read_terminal(master, lambda screen: bells(screen) == 2)
        elapsed = time.monotonic() - started
        assert f"\033]0;{TITLE} Users:1\007".encode() in screen
        assert bells(screen) == 2 and 0.4 < elapsed < 5  # 500 ms apart
        assert d.run_second([]) == 0
        assert f"{TITLE} Users:1\r\n".encode() in read_terminal(master, b"Users:1\r\n")  # the terminal adds CR
        raw.command("QUIT")
        assert f"\033]0;{TITLE} Users:0\007".encode() in read_terminal(master, b"Users:0")
    finally:
        if slave is not None:
            os.close(slave)
        d.stop()
        os.close(master)


def test_service_manager_hears_ready_status_and_stopping(daemon_factory, tmp_path):
    path = str(tmp_path / "notify.sock")
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
        notify.bind(path)
        notify.settimeout(10)
        d = daemon_factory(env={"NOTIFY_SOCKET": path})
        assert [notify.recv(4096) for _ in range(2)] == [f"STATUS={TITLE}".encode(), b"READY=1"]
        raw = d.raw()
        # The count is read when the main thread publishes it: the client stays until it has.
        assert wait_for(lambda: d.status() == f"{TITLE} Users:1")
        raw.command("QUIT")
        assert notify.recv(4096) == f"STATUS={TITLE} Users:1".encode()
        assert notify.recv(4096) == f"STATUS={TITLE} Users:0".encode()
        assert d.stop() == 0
        assert notify.recv(4096) == b"STOPPING=1"


def test_sound_without_its_library_is_silent(daemon_factory, tmp_path):
    # libcanberra is not part of the build's packages: the daemon plays nothing and says nothing.
    d = daemon_factory(users={"u": {"rt": "/c"}}, args=[f"-m{tmp_path / 'ding.wav'}"])
    raw = d.raw()
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    assert [line for line in d.stderr().splitlines() if not line.startswith("listening on ")] == start_warnings()


def test_close_request_cuts_open_connections_and_stores_the_counter(daemon_factory):
    d = daemon_factory(args=["-c3r"])
    clients = [d.raw() for _ in range(20)]
    for client in clients:
        client.send(b"NOOP\r\n")
    assert wait_for(lambda: d.status() == f"{TITLE} Users:20")
    os.kill(d.pid, signal.SIGTERM)
    assert d.wait_exit() == 0
    assert all(client.closed_by_peer() for client in clients)
    assert read_profile(d.ini)["velmorad"]["ulThreadNum"] == "20"
