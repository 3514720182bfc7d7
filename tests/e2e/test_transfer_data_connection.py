"""PORT and PASV: parsing, the one-host rule, the passive socket's life, the default active
target, and a passive port that another address tries to take."""
import os
import socket

import pytest

from conftest import free_port, wait_for
from transfer_support import (ActiveListener, disk, login, parse_227, passive, raw_client_on, read_all, start,
                              store_passive)

CONTENT = b"the file\n" * 1000


@pytest.fixture
def daemon(daemon_factory):
    d = start(daemon_factory)
    disk(d, "pub/file.txt").write_bytes(CONTENT)
    return d


def retr_active(raw, listener):
    """RETR with the server connecting to `listener`: (first reply, data, final reply, peer)."""
    raw.send("RETR pub/file.txt\r\n")
    conn, peer = listener.accept()
    with conn:
        data = read_all(conn)
    first = raw.reply()
    return first, data, raw.reply(), peer


BAD_PORTS = [
    "PORT",
    "PORT ",
    "PORT 127,0,0,1,4",             # a number missing
    "PORT 127 0 0 1 4 1",           # commas missing
    "PORT 127,0,0,1 ,4,1",          # white space before a comma
    "PORT a,b,c,d,e,f",             # letters
    "PORT 127,0,0,x1,4,1",
    "PORT 10,0,0,1,4,1",            # another host
    "PORT 127,0,0,2,4,1",           # another local address
    "PORT 99999,0,0,1,4,1",         # huge numbers carry into another address
    "PORT 127,0,0,99999999999999,4,1",
    "PORT -127,0,0,1,4,1",          # negative numbers wrap into another address
    "PORT 127,0,0,-1,4,1",
]


def test_bad_port_arguments_keep_the_earlier_target(daemon):
    raw = login(daemon)
    listener = ActiveListener()
    assert raw.command(listener.port_command()) == b"200 PORT command successful.\r\n"
    for command in BAD_PORTS:
        assert raw.command(command) == b"501 Invalid syntax for PORT command.\r\n", command
    first, data, final, _ = retr_active(raw, listener)
    assert (first, data, final) == (b"150 Opening ASCII mode data connection\r\n", CONTENT.replace(b"\n", b"\r\n"),
                                    b"226 Transfer complete.\r\n")
    listener.close()


def test_port_numbers_carry_as_given(daemon):
    raw = login(daemon)
    listener = ActiveListener()
    # The port's low byte written as 256 + n carries into the high byte, and white space
    # after a comma and text after the last number are taken.
    high, low = divmod(listener.port, 256)
    assert raw.command(f"PORT 127, 0, 0, 1, {high - 1}, {low + 256}xyz") == b"200 PORT command successful.\r\n"
    assert retr_active(raw, listener)[2] == b"226 Transfer complete.\r\n"
    listener.close()


def test_passive_socket_serves_every_transfer_until_the_next_pasv_or_port(daemon):
    raw = login(daemon)
    assert raw.command("TYPE I").startswith(b"200")
    host, port = passive(raw)
    assert host == "127.0.0.1"
    for _ in range(2):
        with socket.create_connection((host, port), timeout=10) as data:
            assert raw.command("RETR pub/file.txt") == b"150 Opening BINARY mode data connection\r\n"
            assert read_all(data) == CONTENT
        assert raw.reply() == b"226 Transfer complete.\r\n"

    _, second = passive(raw)
    assert second != port
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((host, port), timeout=10).close()

    # A malformed PORT still ends passive mode; the transfer then connects to the earlier
    # active target... which is the client's own control port here, so use a PORT first.
    listener = ActiveListener()
    assert raw.command(listener.port_command()).startswith(b"200")
    passive(raw)
    assert raw.command("PORT 1,2,3").startswith(b"501")
    assert retr_active(raw, listener)[2] == b"226 Transfer complete.\r\n"
    listener.close()


def port_is_busy(port):
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        probe.close()


def test_default_target_is_the_clients_control_port_from_the_servers_port_minus_one(daemon):
    # The client listens on the very port its control connection comes from.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(2)
    listener.settimeout(10)
    ctrl = socket.socket()
    ctrl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    ctrl.bind(listener.getsockname())
    ctrl.connect(("127.0.0.1", daemon.port))
    raw = raw_client_on(ctrl)
    assert raw.command("USER u").endswith(b"230 User u logged in.\r\n")
    try:
        raw.send("RETR pub/file.txt\r\n")
        conn, peer = listener.accept()
        assert peer[0] == "127.0.0.1"
        if peer[1] != daemon.port - 1:
            # Tests run in parallel: another process may hold that port, and then the server
            # rightly takes one the system chooses. It must not fall back while the port is free.
            assert port_is_busy(daemon.port - 1), f"data came from {peer[1]}, not {daemon.port - 1}"
        with conn:
            read_all(conn)
        assert raw.reply().startswith(b"150") and raw.reply() == b"226 Transfer complete.\r\n"
        # The same four addresses again while the first connection lingers in TIME_WAIT:
        # the server takes another local port rather than failing.
        raw.send("RETR pub/file.txt\r\n")
        conn, _ = listener.accept()
        with conn:
            assert read_all(conn) == CONTENT.replace(b"\n", b"\r\n")
        assert raw.reply().startswith(b"150") and raw.reply() == b"226 Transfer complete.\r\n"
    finally:
        ctrl.close()
        listener.close()


def thief_on(host, port):
    """A connection to the passive port from 127.0.0.2: another host as far as the daemon can
    tell."""
    thief = socket.socket()
    thief.bind(("127.0.0.2", 0))
    thief.settimeout(10)
    thief.connect((host, port))
    return thief


def test_passive_connection_from_another_address_is_dropped_and_the_client_still_served(daemon):
    raw = login(daemon)
    host, port = passive(raw)
    raw.send("RETR pub/file.txt\r\n")
    thief = thief_on(host, port)
    assert read_all(thief) == b""  # closed without a byte of the file
    thief.close()
    # The daemon went on waiting: the real client's transfer is served.
    with socket.create_connection((host, port), timeout=10) as data:
        assert read_all(data, timeout=10) == CONTENT.replace(b"\n", b"\r\n")
    assert raw.reply().startswith(b"150")
    assert raw.reply() == b"226 Transfer complete.\r\n"
    # An upload cannot be slipped in by the thief either.
    raw.send("STOR write/injected.txt\r\n")
    thief = thief_on(host, port)
    thief.sendall(b"injected")
    try:
        assert read_all(thief) == b""
    except ConnectionResetError:
        pass  # closed with its bytes unread: the reset says so
    thief.close()
    with socket.create_connection((host, port), timeout=10) as data:
        data.sendall(b"real")
    assert raw.reply().startswith(b"150")
    assert raw.reply() == b"226 Transfer complete.\r\n"
    assert disk(daemon, "write/injected.txt").read_bytes() == b"real"


def session_from(d, address):
    sock = socket.create_connection(("127.0.0.1", d.port), timeout=10, source_address=(address, 0))
    raw = raw_client_on(sock)
    assert raw.command("USER u").endswith(b"230 User u logged in.\r\n")
    return raw


REFUSED = b"425 Can't open passive connection.\r\n"


def test_passive_ports_per_client_address_are_capped(daemon_factory):
    d = start(daemon_factory, args=["--pasv-ports-per-client=2"])
    disk(d, "pub/file.txt").write_bytes(CONTENT)
    first, second, third = (session_from(d, "127.0.0.1") for _ in range(3))
    old_port = parse_227(first.command("PASV"))[1]
    # A session's new PASV or EPSV gives up its previous port (and its place) first.
    for command in ("EPSV", "PASV", "EPSV"):
        assert first.command(command).startswith((b"227", b"229")), command
    new_port = parse_227(first.command("PASV"))[1]
    assert d.listens_on(new_port) and not d.listens_on(old_port)
    assert second.command("PASV").startswith(b"227")
    # Two ports held from 127.0.0.1: a third session of that address is refused ...
    assert third.command("PASV") == REFUSED
    assert third.command("EPSV") == REFUSED
    # ... while another address is served.
    assert session_from(d, "127.0.0.2").command("EPSV").startswith(b"229")
    # Leaving passive mode gives the place back: by PORT, and by the end of the session.
    assert second.command("PORT 127,0,0,1,4,1").startswith(b"200")
    data = socket.create_connection(passive(third), timeout=10)
    assert third.command("RETR pub/file.txt").startswith(b"150")
    assert read_all(data) == CONTENT.replace(b"\n", b"\r\n")   # type A
    assert third.reply() == b"226 Transfer complete.\r\n"
    assert second.command("PASV") == REFUSED
    assert first.command("QUIT").startswith(b"221")
    assert wait_for(lambda: "1:Connection closed" in d.log())
    assert second.command("PASV").startswith(b"227")
    assert "Passive port refused: 127.0.0.1 holds 2 passive ports" in d.log()


def test_a_passive_port_that_cannot_be_had_is_refused_and_logged(daemon_factory):
    port = free_port()
    d = start(daemon_factory, args=[f"--pasv-ports={port}-{port}"])
    raw = session_from(d, "127.0.0.1")
    with socket.create_server(("127.0.0.1", port)) as squatter:
        assert squatter.getsockname()[1] == port
        assert raw.command("PASV") == REFUSED
        assert raw.command("EPSV") == REFUSED
    assert wait_for(lambda: "1:Passive port not opened: Address already in use" in d.log())
    # Once the port is free again, it is the one announced.
    assert parse_227(raw.command("PASV"))[1] == port


# A download's start is read into a 64 KiB buffer and sent at once, ahead of its 150 (which
# then leaves with the 226); the rest of a larger file follows from where that send ended.
# Sizes around the buffer and one far past what a socket takes at once, with restart offsets
# into them; random bytes, so a block sent twice or skipped shows.
DOWNLOADS = [(0, 0), (1, 0), (4096, 0), (65535, 0), (65536, 0), (65537, 0), (3 * 1024 * 1024 + 7, 0),
             (4096, 100), (65537, 65536), (3 * 1024 * 1024 + 7, 70001)]


def test_downloads_arrive_whole_and_their_replies_in_order(daemon):
    payload = os.urandom(max(size for size, _ in DOWNLOADS))
    raw = login(daemon)
    assert raw.command("TYPE I").startswith(b"200")
    for size, offset in DOWNLOADS:
        disk(daemon, f"pub/s{size}.bin").write_bytes(payload[:size])
        with socket.create_connection(passive(raw), timeout=10) as data_sock:
            if offset:
                assert raw.command(f"REST {offset}").startswith(b"350")
            # The replies read one line at a time, as a client reads them: the 150, then
            # (after the data to their end) the 226, and nothing else between or after.
            first = raw.command(f"RETR pub/s{size}.bin")
            data = read_all(data_sock)
        assert first == b"150 Opening BINARY mode data connection\r\n", (size, offset)
        assert data == payload[offset:size], (size, offset, len(data))
        assert raw.reply() == b"226 Transfer complete.\r\n", (size, offset)
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"


# An upload's first block comes through a buffer of 64 KiB, the rest through a pipe.
def test_uploads_around_the_first_block_arrive_whole(daemon):
    payload = os.urandom(1024 * 1024 + 3)
    raw = login(daemon)
    for size in (0, 1, 65535, 65536, 65537, len(payload)):
        first, final = store_passive(raw, f"STOR write/u{size}.bin", payload[:size])
        assert (first[:3], final) == (b"150", b"226 Transfer complete.\r\n"), size
        assert disk(daemon, f"write/u{size}.bin").read_bytes() == payload[:size], size
