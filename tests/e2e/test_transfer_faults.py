"""Transfers that go wrong, each with nothing lost: a client that closes early, a data
connection that never comes, stalled transfers, aborted and vanished uploads, and the
free-space floor on a small file system."""
import os
import socket
import struct
import subprocess
import time

import pytest

from conftest import wait_for
from transfer_support import ActiveListener, disk, login, passive, read_all, start, transfer_log_lines

OK = b"226 Transfer complete.\r\n"
OLD = b"old content\n"
IDLE = 2  # seconds; every wait on a data connection is bounded by it


@pytest.fixture
def daemon(daemon_factory):
    d = start(daemon_factory, args=[f"-t{IDLE}"])
    disk(d, "write/old.txt").write_bytes(OLD)
    return d


def leftovers(d, directory="write"):
    return sorted(p.name for p in disk(d, directory).iterdir() if p.name.startswith("."))


def receiving(d):
    """Bytes the daemon holds in uploads not yet named (files it has open that no name shows)."""
    total = 0
    fd_dir = f"/proc/{d.pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(f"{fd_dir}/{fd}").endswith("(deleted)"):
                total += os.stat(f"{fd_dir}/{fd}").st_size
        except OSError:
            pass  # closed meanwhile
    return total


def open_upload(raw, command):
    """Sends an upload command on a new passive connection; returns the data socket after 150."""
    host, port = passive(raw)
    data = socket.create_connection((host, port), timeout=10)
    assert raw.command(command).startswith(b"150"), command
    return data


def reset(sock):
    """Closes with a TCP reset instead of an orderly end of data."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def test_client_closing_the_data_connection_completes_the_upload(daemon):
    raw = login(daemon)
    for name, payload in (("write/part.bin", os.urandom(300000)), ("write/empty.bin", b"")):
        data = open_upload(raw, f"STOR {name}")
        data.sendall(payload)
        data.close()
        assert raw.reply() == OK
        assert disk(daemon, name).read_bytes() == payload
    matches, _ = transfer_log_lines(daemon, 2)
    assert [int(m.group(6)) for m in matches] == [300000, 0]


def test_data_connection_that_never_comes_gets_one_bounded_425(daemon):
    raw = login(daemon)
    for command in ("RETR write/old.txt", "STOR write/old.txt", "STOR write/new.txt", "APPE write/old.txt"):
        passive(raw)
        started = time.monotonic()
        assert raw.command(command) == b"425 Can't open data connection.\r\n", command
        assert IDLE - 0.5 <= time.monotonic() - started < IDLE + 5, command
        # Exactly one reply: the next command gets its own answer.
        assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    assert disk(daemon, "write/old.txt").read_bytes() == OLD
    assert not disk(daemon, "write/new.txt").exists()
    assert leftovers(daemon) == []
    assert "err 425:" in daemon.stderr()

    # Active mode, nobody listening: refused at once.
    listener = ActiveListener()
    command = listener.port_command()
    listener.close()
    assert raw.command(command).startswith(b"200")
    assert raw.command("RETR write/old.txt") == b"425 Can't open data connection.\r\n"
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"


def test_stalled_transfers_end_after_the_idle_time(daemon):
    big = disk(daemon, "write/big.bin")
    big.write_bytes(os.urandom(1 << 20) * 48)  # more than the socket buffers hold
    raw = login(daemon)
    assert raw.command("TYPE I").startswith(b"200")
    host, port = passive(raw)
    with socket.create_connection((host, port), timeout=10) as data:
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        started = time.monotonic()
        assert raw.command("RETR write/big.bin").startswith(b"150")
        # Never read: the server's send waits for at most the idle time.
        assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
        assert time.monotonic() - started < IDLE + 8
    assert not daemon.transfer_log.exists() or b"big.bin" not in daemon.transfer_log.read_bytes()

    data = open_upload(raw, "STOR write/old.txt")
    data.sendall(b"half a replacement")
    assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
    data.close()
    assert disk(daemon, "write/old.txt").read_bytes() == OLD
    assert leftovers(daemon) == []


def test_aborted_uploads_leave_the_disk_as_it_was(daemon):
    raw = login(daemon)
    # Replacement reset half-way: the old file stays whole.
    data = open_upload(raw, "STOR write/old.txt")
    data.sendall(b"x" * 100000)
    assert wait_for(lambda: receiving(daemon) > 0)
    assert leftovers(daemon) == []  # the data has no name until the upload is complete
    reset(data)
    assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
    assert disk(daemon, "write/old.txt").read_bytes() == OLD
    # Append reset half-way: cut back to the old length.
    data = open_upload(raw, "APPE write/old.txt")
    data.sendall(b"y" * 100000)
    assert wait_for(lambda: disk(daemon, "write/old.txt").stat().st_size > len(OLD))
    reset(data)
    assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
    assert disk(daemon, "write/old.txt").read_bytes() == OLD
    # A new file reset half-way is not kept as if it were whole.
    data = open_upload(raw, "STOR write/new.bin")
    data.sendall(b"z" * 1000)
    assert wait_for(lambda: receiving(daemon) > 0)
    assert not disk(daemon, "write/new.bin").exists()
    reset(data)
    assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
    assert not disk(daemon, "write/new.bin").exists()
    assert leftovers(daemon) == []
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"


@pytest.mark.parametrize("command", ["STOR write/old.txt", "APPE write/old.txt"])
def test_client_that_vanishes_mid_upload_loses_nothing(daemon, command):
    raw = login(daemon)
    data = open_upload(raw, command)
    data.sendall(b"partial " * 1000)
    # The whole client goes: control connection first, then the data connection.
    raw.close()
    data.close()
    # The connection's thread has finished with the upload once it logs the close.
    assert "Connection closed" in daemon.wait_log("Connection closed")
    assert disk(daemon, "write/old.txt").read_bytes() == OLD
    assert leftovers(daemon) == []


def mount_tmpfs(path, size):
    path.mkdir(parents=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                            capture_output=True)
    if result.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {result.stderr.decode(errors='replace').strip()}")


def send_until_refused(sock, payload):
    try:
        sock.sendall(payload)
    except (BrokenPipeError, ConnectionResetError):
        pass
    sock.close()


def test_disk_floor_on_a_small_file_system(daemon_factory):
    d = start(daemon_factory, args=["-k1m"])
    small = disk(d, "write/small")
    mount_tmpfs(small, "4m")
    try:
        (small / "old.txt").write_bytes(OLD)
        filler = small / "filler"
        filler.write_bytes(b"f" * (3 << 20) + b"f" * (512 << 10))  # leaves less than the floor
        raw = login(d)
        for command in ("STOR write/small/new.bin", "STOR write/small/old.txt", "APPE write/small/old.txt"):
            data = open_upload(raw, command)
            send_until_refused(data, b"n" * 1000)
            assert raw.reply() == b"426 Transfer aborted due to lack of disk space.\r\n", command
        assert not (small / "new.bin").exists()
        assert (small / "old.txt").read_bytes() == OLD

        # With room at the start, the floor stops the upload part-way.
        filler.unlink()
        for command in ("STOR write/small/new.bin", "STOR write/small/old.txt", "APPE write/small/old.txt"):
            data = open_upload(raw, command)
            send_until_refused(data, os.urandom(1 << 20) * 8)
            assert raw.reply() == b"426 Transfer aborted due to lack of disk space.\r\n", command
        assert sorted(p.name for p in small.iterdir()) == ["old.txt"]
        assert (small / "old.txt").read_bytes() == OLD
        assert not d.transfer_log.exists() or d.transfer_log.read_bytes() == b""
        # An upload that stays above the floor completes.
        data = open_upload(raw, "STOR write/small/fits.bin")
        data.sendall(b"k" * 1000)
        data.close()
        assert raw.reply() == OK
    finally:
        d.stop()
        subprocess.run(["umount", "-l", str(small)], capture_output=True)
