"""RFC 2428 in the modern dialect: EPSV, EPSV ALL and EPRT over IPv4 and IPv6, the dual-stack
listener and --listen, and the passive port range and NAT address."""
import socket

import pytest

from conftest import free_port
from dialect_support import A_TXT, Session, run_table, start


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


needs_ipv6 = pytest.mark.skipif(not has_ipv6_loopback(), reason="this machine has no ::1")


class Listener:
    """A port for active transfers (EPRT) on the given loopback address."""

    def __init__(self, host):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family)
        self.sock.bind((host, 0))
        self.sock.listen(1)
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]

    def receive(self):
        conn, _ = self.sock.accept()
        with conn:
            return b"".join(iter(lambda: conn.recv(65536), b""))

    def close(self):
        self.sock.close()


@pytest.fixture
def d(daemon_factory):
    return start(daemon_factory, args=["-c3r"])


def test_epsv_eprt_and_their_refusals_over_ipv4(d):
    s = Session(d)
    listener = Listener("127.0.0.1")
    run_table(s, [
        ("TYPE I", "200 Type I set."),
        ("EPSV 2", "522 Network protocol not supported, use (1)"),
        ("EPSV 3", "522 Network protocol not supported, use (1)"),
        ("EPSV x", "501 Invalid syntax for EPSV command."),
        ("EPSV 1", "229 Entering Extended Passive Mode (|||..."),
        ("EPRT |3|127.0.0.1|2000|", "522 Network protocol not supported, use (1)"),
        (f"EPRT |1|127.0.0.1|{listener.port}|", "200 EPRT command successful."),
    ])
    assert s.cmd("RETR pub/a.txt").startswith("150")
    assert listener.receive() == A_TXT
    assert s.raw.reply() == b"226 Transfer complete.\r\n"
    listener.close()
    bad = ["EPRT |1|10.0.0.1|2000|",           # another host: the server never bounces
           "EPRT |2|::1|2000|", "EPRT |2|::ffff:127.0.0.1|2000|", "EPRT |2|::|2000|",
           "EPRT 1|127.0.0.1|2000|", "EPRT |1|127.0.0.1|2000", "EPRT |1|127.0.0.1|2000|x",
           "EPRT ||127.0.0.1|2000|", "EPRT |1|127.0.0.256|2000|", "EPRT |1|localhost|2000|",
           "EPRT |1|127.0.0.1|0|", "EPRT |1|127.0.0.1|65536|", "EPRT |1|127.0.0.1|-1|",
           "EPRT |1|127.0.0.1|99999999999999999999|", "EPRT \x01\x011\x01127.0.0.1\x012000\x01", "EPRT", "EPRT "]
    for command in bad:
        assert s.cmd(command) == "501 Invalid syntax for EPRT command.\r\n", command
    run_table(s, [
        ("EPSV ALL", "200 EPSV ALL command successful."),
        ("PORT 127,0,0,1,7,208", "503 PORT not allowed after EPSV ALL."),
        ("PASV", "503 PASV not allowed after EPSV ALL."),
        (f"EPRT |1|127.0.0.1|2000|", "503 EPRT not allowed after EPSV ALL."),
        ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT)),   # EPSV still works
    ])
    s.raw.close()


@needs_ipv6
def test_ipv6_control_and_data_connections(d):
    s = Session(d, host="::1")
    assert s.cmd("TYPE I").startswith("200")
    assert s.download("RETR pub/a.txt")[1:] == (A_TXT, "226 Transfer complete.\r\n")
    assert s.cmd("EPSV 1") == "522 Network protocol not supported, use (2)\r\n"
    assert s.cmd("PASV") == "425 Can't open passive connection.\r\n"
    assert s.cmd("PORT 127,0,0,1,7,208") == "501 Invalid syntax for PORT command.\r\n"
    listener = Listener("::1")
    assert s.cmd(f"EPRT |2|::1|{listener.port}|") == "200 EPRT command successful.\r\n"
    assert s.cmd("RETR pub/a.txt").startswith("150")
    assert listener.receive() == A_TXT
    assert s.raw.reply() == b"226 Transfer complete.\r\n"
    listener.close()
    assert s.cmd("EPRT |1|127.0.0.1|2000|") == "501 Invalid syntax for EPRT command.\r\n"
    # Another IPv6 host: the server never bounces (nothing is ever sent to it).
    assert s.cmd(f"EPRT |2|::2|{listener.port}|") == "501 Invalid syntax for EPRT command.\r\n"
    assert s.cmd("STAT").split("\r\n")[1] == "    Connected to ::1"
    assert "Connection from Addr:::1 Port:" in d.log()
    # IPv4 clients of the same dual-stack socket show in dotted form.
    Session(d)
    assert "Connection from Addr:127.0.0.1 Port:" in d.wait_log("Addr:127.0.0.1")


@needs_ipv6
def test_listen_takes_only_the_named_addresses(daemon_factory):
    d = start(daemon_factory, args=["--listen=127.0.0.1"])
    assert Session(d).cmd("NOOP") == "200 NOOP command successful.\r\n"
    with pytest.raises(OSError):
        socket.create_connection(("::1", d.port), timeout=5).close()
    d6 = start(daemon_factory, args=["--listen=::1", "--listen=127.0.0.1"])
    assert Session(d6, host="::1").cmd("NOOP") == "200 NOOP command successful.\r\n"
    assert Session(d6).cmd("NOOP") == "200 NOOP command successful.\r\n"


def test_passive_port_range_and_nat_address(daemon_factory):
    port = free_port()
    d = start(daemon_factory, args=[f"--pasv-ports={port}-{port}", "--pasv-address=203.0.113.7"])
    s = Session(d)
    hi, lo = divmod(port, 256)
    assert s.cmd("PASV") == f"227 Entering Passive Mode (203,0,113,7,{hi},{lo})\r\n"
    # The one port of the range is held by this connection's passive socket: exhausted.
    other = Session(d)
    assert other.cmd("EPSV") == "425 Can't open passive connection.\r\n"
    assert other.cmd("PASV") == "425 Can't open passive connection.\r\n"
    # EPSV names no address, so the NAT address plays no part; the port comes from the range.
    assert s.cmd("EPSV") == f"229 Entering Extended Passive Mode (|||{port}|)\r\n"
    assert s.cmd("TYPE I").startswith("200")
    assert s.download("RETR pub/a.txt")[1] == A_TXT
