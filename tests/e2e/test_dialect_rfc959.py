"""RFC 959 in the modern dialect: ABOR with Telnet IP and synch (during and outside a
transfer), command lines with Telnet commands and bare LF, STAT, HELP, and NLST that names
what a client can fetch."""
import socket

import pytest

from conftest import wait_for
from dialect_support import A_TXT, Session, run_table, start

IAC, IP, DM = b"\xff", b"\xf4", b"\xf2"

HELP = (
    "214-The following commands are recognised (* =>'s unimplemented).\r\n"
    "   ABOR    ACCT*   ALLO    APPE    AUTH    AVBL    CCC     CDUP  \r\n"
    "   CWD     DELE    EPRT    EPSV    FEAT    HASH    HELP    LIST  \r\n"
    "   MACB*   MAIL*   MDTM    MFMT    MKD     MLFL*   MLSD    MLST  \r\n"
    "   MODE    MRCP*   MRSQ*   MSAM*   MSND*   MSOM*   NLST    NOOP  \r\n"
    "   OPTS    PASS    PASV    PBSZ    PORT    PROT    PWD     QUIT  \r\n"
    "   REIN*   REST    RETR    RMD     RNFR    RNTO    SITE    SIZE  \r\n"
    "   SMNT*   STAT    STOR    STOU    STRU    SYST    TYPE    USER  \r\n"
    "   XCRC    XCUP    XCWD    XMD5    XMKD    XPWD    XRMD    XSHA  \r\n"
    "214 HELP command successful.\r\n")


@pytest.fixture
def d(daemon_factory):
    d = start(daemon_factory, args=["-c3r"])
    (d.ftp_root / "big.bin").write_bytes(b"\x5a" * (64 << 20))
    return d


def test_command_lines_drop_telnet_commands_and_take_a_bare_line_feed(d):
    s = Session(d, login=False)
    run_table(s, [
        ("NOOP", "200 NOOP command successful."),
        (b"NO\xff\xf4OP".decode("latin-1"), "200 NOOP command successful."),   # IAC IP inside
        (b"\xff\xfb\x01NOOP".decode("latin-1"), "200 NOOP command successful."),  # IAC WILL ECHO
        ("HELP", HELP[:-2]),
    ])
    s.raw.send(b"NOOP\nSYST\n")                     # two lines, each ended by LF alone
    assert s.raw.reply() == b"200 NOOP command successful.\r\n"
    assert s.raw.reply() == b"215 UNIX type:OS/2\r\n"
    s.raw.send(b"SY\xff")                             # a Telnet command cut by the segment
    assert wait_for(lambda: d.has_read(s.raw.sock))
    s.raw.send(b"\xffST\r\n")                        # IAC IAC is one 0xFF byte of the line
    assert s.raw.reply() == b"502 Unknown command\r\n"
    assert "1:Unknown Cmd:SY\\xffST" in d.wait_log("Unknown Cmd")   # shown escaped in the log
    s.raw.send(b"\n")                                 # an empty line is an unknown command
    assert s.raw.reply() == b"502 Unknown command\r\n"
    s.raw.send(b"NOOP " + b"x" * 300)                # too long without its end: closed
    assert s.raw.closed_by_peer()


@pytest.mark.parametrize("synch", [b"ABOR\r\n", IAC + IP + IAC + DM + b"ABOR\r\n"], ids=["plain", "telnet"])
def test_abor_during_a_download_gives_426_then_226(d, synch):
    s = Session(d)
    assert s.cmd("TYPE I").startswith("200")
    with s.data_connection() as conn:
        assert s.cmd("RETR big.bin").startswith("150")
        conn.recv(65536)                               # the transfer runs; the client stops reading
        # The last byte goes as urgent data, as ftplib and RFC 959 clients send it.
        s.raw.sock.send(synch[:-1])
        s.raw.sock.send(synch[-1:], socket.MSG_OOB)
        assert s.raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
        assert s.raw.reply() == b"226 ABOR command successful.\r\n"
    assert s.cmd("NOOP") == "200 NOOP command successful.\r\n"
    assert "1:ABOR\r\n" in d.wait_log("1:ABOR")
    assert s.cmd("ABOR") == "225 No transfer to abort.\r\n"


def test_abor_during_an_upload_keeps_the_disk_as_it_was(d):
    s = Session(d)
    assert s.cmd("TYPE I").startswith("200")
    with s.data_connection() as conn:
        assert s.cmd("STOR write/new.bin").startswith("150")
        conn.sendall(b"x" * 100000)
        s.raw.send(b"ABOR\r\n")
        assert s.raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
        assert s.raw.reply() == b"226 ABOR command successful.\r\n"
    assert not (d.ftp_root / "write" / "new.bin").exists()


def test_lines_sent_during_a_transfer_are_answered_after_it(d):
    s = Session(d)
    assert s.cmd("TYPE I").startswith("200")
    with s.data_connection() as conn:
        assert s.cmd("RETR pub/a.txt").startswith("150")
        s.raw.send(b"NOOP\r\n")
        data = b"".join(iter(lambda: conn.recv(65536), b""))
    assert data == A_TXT
    assert s.raw.reply() == b"226 Transfer complete.\r\n"
    assert s.raw.reply() == b"200 NOOP command successful.\r\n"


def test_stat_before_and_after_login_and_of_a_path(d):
    s = Session(d, login=False)
    status = s.cmd("STAT").split("\r\n")
    assert status[0].endswith(" FTP server status:") and status[0].startswith("211-")
    assert status[1:4] == ["    Connected to 127.0.0.1", "    Not logged in",
                           "    TYPE: ASCII; STRUcture: File; MODE: Stream"]
    assert status[-2:] == ["211 End of status", ""]
    assert s.cmd("STAT pub") == "530 Login with USER first.\r\n"
    assert s.cmd("USER u").startswith("230")
    assert "    Logged in as u" in s.cmd("STAT").split("\r\n")
    listing = s.cmd("STAT pub").split("\r\n")
    assert listing[0] == "213-Status of pub:"
    assert [line.split()[-1] for line in listing[1:-2]] == ["a.txt", "b.txt", "sub"]
    assert listing[1].startswith("-rw-a--") and listing[-2:] == ["213 End of status", ""]
    assert s.cmd("STAT private") == "213-Status of private:\r\n213 End of status\r\n"


NLST_CASES = [
    ("NLST", ["big.bin", "empty", "pub", "top.txt", "upload", "write"]),
    ("NLST pub/*.txt", ["pub/a.txt", "pub/b.txt"]),
    ("NLST /pub/*.txt", ["/pub/a.txt", "/pub/b.txt"]),
    ("NLST pub", ["pub/a.txt", "pub/b.txt", "pub/sub"]),
    ("NLST pub/", ["pub/a.txt", "pub/b.txt", "pub/sub"]),
    ("NLST pub/sub", ["pub/sub/deep.txt"]),
    ("NLST -d pub/sub", ["pub/sub"]),
    ("NLST pub/a.txt", ["pub/a.txt"]),
    ("NLST *.txt", ["top.txt"]),
    ("NLST -R pub", ["pub/a.txt", "pub/b.txt", "pub/sub", "", "/pub/sub:", "deep.txt"]),
]


@pytest.mark.parametrize("command, names", NLST_CASES)
def test_nlst_names_carry_the_directory_part(d, command, names):
    s = Session(d)
    first, data, last = s.download(command)
    assert last == "226 Transfer complete.\r\n"
    assert data.decode().split("\r\n")[:-1] == names
    # Each name is what RETR takes.
    for name in names:
        if name.endswith(".txt") and "/" in name:
            assert s.download(f"RETR {name}")[2] == "226 Transfer complete.\r\n", name
