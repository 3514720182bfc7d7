"""The commands answered before any login: transfer parameters, HELP, SITE, the fixed
replies of the dispatcher, and how much of the dialogue reaches the command log."""
import pytest

HELP_REPLY = (
    b"214-The following commands are recognised (* =>'s unimplemented).\r\n"
    b"   ABOR*   ACCT*   ALLO    APPE    CDUP    CWD     DELE    HELP  \r\n"
    b"   LIST    MACB*   MAIL*   MDTM    MKD     MLFL*   MODE    MRCP* \r\n"
    b"   MRSQ*   MSAM*   MSND*   MSOM*   NLST    NOOP    PASS    PASV  \r\n"
    b"   PORT    PWD     QUIT    REIN*   REST*   RETR    RMD     RNFR  \r\n"
    b"   RNTO    SITE    SIZE    SMNT*   STAT*   STOR    STOU    STRU  \r\n"
    b"   SYST    TYPE    USER    XCUP    XCWD    XMKD    XPWD    XRMD  \r\n"
    b"214 HELP command successful.\r\n")


@pytest.fixture
def daemon(daemon_factory):
    return daemon_factory(args=["-T7200"])


@pytest.fixture
def classic(daemon_factory):
    """The classic dialect, whose HELP, REST and ABOR replies the modern one changes."""
    return daemon_factory(args=["-T7200", "--classic"])


def test_help_bytes_with_and_without_argument(classic):
    raw = classic.raw()
    assert raw.command("HELP") == HELP_REPLY
    assert raw.command("help user") == HELP_REPLY
    rows = HELP_REPLY.split(b"\r\n")[1:7]
    assert all(len(row) == 65 for row in rows)


NOT_LOGGED_IN = "530 Login with USER first."

# Every word of the command tables with its reply, sent alone before any login, in each
# dialect. A word the daemon lists in HELP but the table lacks fails the test, so a new word
# must say here whether it needs a login.
CLASSIC_BEFORE_LOGIN = {
    "ABOR": "502 Command not implemented.", "ACCT": "202 ACCT command not needed at this site.",
    "ALLO": "200 ALLO command successful.", "APPE": NOT_LOGGED_IN, "CDUP": NOT_LOGGED_IN,
    "CWD": NOT_LOGGED_IN, "DELE": NOT_LOGGED_IN, "HELP": "214 HELP command successful.",
    "LIST": NOT_LOGGED_IN, "MACB": "502 Command not implemented.", "MAIL": "502 Command not implemented.",
    "MDTM": NOT_LOGGED_IN, "MKD": NOT_LOGGED_IN, "MLFL": "502 Command not implemented.",
    "MODE": "501 Invalid syntax for MODE command.", "MRCP": "502 Command not implemented.",
    "MRSQ": "502 Command not implemented.", "MSAM": "502 Command not implemented.",
    "MSND": "502 Command not implemented.", "MSOM": "502 Command not implemented.",
    "NLST": NOT_LOGGED_IN, "NOOP": "200 NOOP command successful.", "PASS": "503 Login with USER first.",
    "PASV": NOT_LOGGED_IN, "PORT": "501 Invalid syntax for PORT command.", "PWD": NOT_LOGGED_IN,
    "QUIT": "221 Goodbye.", "REIN": "502 Command not implemented.", "REST": "502 Command not implemented.",
    "RETR": NOT_LOGGED_IN, "RMD": NOT_LOGGED_IN, "RNFR": NOT_LOGGED_IN, "RNTO": NOT_LOGGED_IN,
    "SITE": "501 Invalid syntax for SITE command.", "SIZE": NOT_LOGGED_IN,
    "SMNT": "502 Command not implemented.", "STAT": "502 Command not implemented.",
    "STOR": NOT_LOGGED_IN, "STOU": NOT_LOGGED_IN, "STRU": "501 Invalid syntax for STRU command.",
    "SYST": "215 UNIX type:OS/2", "TYPE": "501 Invalid syntax for TYPE command.",
    "USER": "501 Invalid syntax for USER command.", "XCUP": NOT_LOGGED_IN, "XCWD": NOT_LOGGED_IN,
    "XMKD": NOT_LOGGED_IN, "XPWD": NOT_LOGGED_IN, "XRMD": NOT_LOGGED_IN,
}
MODERN_BEFORE_LOGIN = {
    **CLASSIC_BEFORE_LOGIN, "ABOR": "225 No transfer to abort.", "EPRT": NOT_LOGGED_IN, "EPSV": NOT_LOGGED_IN,
    "FEAT": "211 End", "MFMT": NOT_LOGGED_IN, "MLSD": NOT_LOGGED_IN, "MLST": NOT_LOGGED_IN,
    "OPTS": "501 Invalid syntax for OPTS command.", "REST": NOT_LOGGED_IN, "STAT": "211 End of status",
    # TLS is off on this daemon: the security words answer without it, never with 530.
    "AUTH": "502 AUTH is not available: TLS is not enabled on this server.",
    "CCC": "502 CCC is declined: the control connection stays protected.",
    "PBSZ": "503 PBSZ needs a protected control connection: send AUTH TLS first.",
    "PROT": "503 PROT needs PBSZ first: send PBSZ 0.",
    "AVBL": NOT_LOGGED_IN, "HASH": NOT_LOGGED_IN, "XCRC": NOT_LOGGED_IN, "XMD5": NOT_LOGGED_IN, "XSHA": NOT_LOGGED_IN,
}
# Words that need a login only when they name something (STAT alone is the server's status).
MODERN_LOGIN_WITH_ARGUMENT = {"STAT"}


@pytest.mark.parametrize("args, table, with_argument", [
    (["--classic"], CLASSIC_BEFORE_LOGIN, set()),
    ([], MODERN_BEFORE_LOGIN, MODERN_LOGIN_WITH_ARGUMENT),
], ids=["classic", "modern"])
def test_every_word_before_login(daemon_factory, args, table, with_argument):
    d = daemon_factory(args=args)
    raw = d.raw()
    rows = raw.command("HELP").split(b"\r\n")[1:-2]
    words = [cell.rstrip(b"*").decode() for row in rows for cell in row.split()]
    assert sorted(words) == sorted(table)
    (d.root / "c" / "x").write_bytes(b"kept")
    for word in [w for w in words if w != "QUIT"] + ["QUIT"]:
        # With an argument too: no argument form reaches a handler that needs a login.
        lines = [(word, table[word])]
        if table[word] == NOT_LOGGED_IN or word in with_argument:
            lines.append((word.lower() + " x", NOT_LOGGED_IN))
        for line, reply in lines:
            assert raw.command(line).decode("latin-1").split("\r\n")[-2] == reply, line
    assert raw.closed_by_peer()
    assert [p.name for p in (d.root / "c").iterdir()] == ["x"]
    assert (d.root / "c" / "x").read_bytes() == b"kept"


# (command, reply) in the order sent on one connection; each reply is the whole answer.
PARAMETER_CASES = [
    ("type i", "200 Type I set."),
    ("TYPE A", "200 Type A set."),
    ("TYPE A N", "200 Type A set."),
    ("TYPE A T", "200 Type A set."),
    ("TYPE a t", "504 Form t not implemented."),  # the form keeps its case
    ("TYPE A C", "504 Form C not implemented."),
    ("TYPE A n", "504 Form n not implemented."),
    ("TYPE L 8", "200 Type set to L (byte size 8)."),
    ("TYPE L 0x8", "200 Type set to L (byte size 8)."),
    ("TYPE L 7", "504 Byte size must be 8."),
    ("TYPE L8", "504 Byte size must be 8."),
    ("TYPE E", "504 Type E not implemented."),
    ("TYPE X", "501 Invalid syntax for TYPE command."),
    ("TYPE", "501 Invalid syntax for TYPE command."),
    ("STRU F", "200 Structure F set."),
    ("stru f", "200 Structure F set."),
    ("STRU R", "504 Structure R not implemented."),
    ("STRU P", "504 Structure P not implemented."),
    ("STRU B", "501 Invalid syntax for STRU command."),
    ("STRU", "501 Invalid syntax for STRU command."),
    ("MODE S", "200 Mode S set."),
    ("MODE B", "504 Mode B not implemented."),
    ("MODE c", "504 Mode C not implemented."),
    ("MODE P", "501 Invalid syntax for MODE command."),
    ("ALLO 1000", "200 ALLO command successful."),
    ("ALLO", "200 ALLO command successful."),
    ("ALLO 500 R 10", "200 ALLO command successful."),
    ("NOOP", "200 NOOP command successful."),
    ("noop", "200 NOOP command successful."),
    ("SYST", "215 UNIX type:OS/2"),
    ("ACCT x", "202 ACCT command not needed at this site."),
    ("MSAM", "502 Command not implemented."),
    ("MAIL x", "502 Command not implemented."),
    ("REST 100", "502 Command not implemented."),
    ("ABOR", "502 Command not implemented."),
    ("ABC", "502 Unknown command"),
    ("", "502 Unknown command"),
    ("NO", "502 Unknown command"),
    ("NOOPER", "200 NOOP command successful."),
]

SITE_CASES = [
    ("SITE IDLE", "200 Current IDLE time set to 900 seconds; max 7200"),
    ("SITE IDLE 0", "200 Current IDLE time set to 900 seconds; max 7200"),
    ("SITE IDLE abc", "200 Current IDLE time set to 900 seconds; max 7200"),
    ("SITE idle 300", "200 Maximum IDLE time set to 300 seconds"),
    ("SITE IDLE", "200 Current IDLE time set to 300 seconds; max 7200"),
    ("SITE IDLE 0x3c", "200 Maximum IDLE time set to 60 seconds"),
    ("SITE IDLE 010", "200 Maximum IDLE time set to 8 seconds"),
    ("SITE IDLE 7200", "200 Maximum IDLE time set to 7200 seconds"),
    ("SITE IDLE 7201", "501 Maximum IDLE must be less than 7200 seconds"),
    ("SITE IDLE", "200 Current IDLE time set to 7200 seconds; max 7200"),
    ("SITE", "501 Invalid syntax for SITE command."),
    ("SITEX IDLE", "501 Invalid syntax for SITE command."),
    ("SITE INDEX", "502 Command not implemented."),
    ("site index foo", "502 Command not implemented."),
    ("SITE FOO", "502 Unknown command"),
    ("SITE ", "502 Unknown command"),
]


@pytest.mark.parametrize("cases", [PARAMETER_CASES, SITE_CASES], ids=["parameters", "site"])
def test_replies_before_login(classic, cases):
    raw = classic.raw()
    for command, reply in cases:
        assert raw.command(command) == (reply + "\r\n").encode(), command


def test_site_help_and_unknown_site_logged(daemon):
    raw = daemon.raw()
    assert raw.command("site help") == (
        b"214-The following SITE commands are recognised (* =>'s unimplemented).\r\n"
        b"   HELP    IDLE    INDEX*\r\n"
        b"214 HELP command successful.\r\n")
    raw.command("SITE foo bar")
    raw.command("quit")
    assert "1:Unknown Cmd:SITE FOO bar\r\n" in daemon.wait_log("1:Connection closed")


def test_quit_closes(daemon):
    raw = daemon.raw()
    assert raw.command("QUIT") == b"221 Goodbye.\r\n"
    assert raw.closed_by_peer()


def test_not_yet_built_commands_answer_502(daemon):
    raw = daemon.raw()
    for command in ["CWD /", "RETR x", "XMKD d", "CDUP"]:
        assert raw.command(command).startswith(b"5"), command


def dialogue(daemon):
    raw = daemon.raw()
    for command in ["USER bob", "PASS secret", "LIST", "TYPE I", "HELP", "bogus"]:
        raw.command(command)
    raw.command("QUIT")
    return daemon.wait_log("1:Connection closed")


@pytest.mark.parametrize("level, present, absent", [
    ("-c1r", ["1:USER bob\r\n", "1:TYPE I\r\n", "1:200 Type I set.\r\n", "1:BOGUS\r\n",
              "1:Unknown Cmd:BOGUS\r\n", "1:502 Unknown command\r\n"],
     ["1:LIST", "1:530 Login with", "1:HELP", "1:214", "1:QUIT", "1:221", "1:220 "]),
    ("-c3r", ["1:220 ", "1:USER bob\r\n", "1:LIST\r\n", "1:530 Login with USER first.\r\n",
              "1:HELP\r\n", "1:214 HELP command successful.\r\n", "1:QUIT\r\n", "1:221 Goodbye.\r\n"],
     ["214-", "   ABOR"]),
    ("-c3", ["1:USER bob\r\n", "1:LIST\r\n", "1:HELP\r\n", "1:QUIT\r\n", "1:Unknown Cmd:BOGUS\r\n"],
     ["1:220 ", "1:530", "1:221", "1:200"]),
    ("-c0r", ["1:Unknown Cmd:BOGUS\r\n", "1:Connection from"],
     ["1:USER", "1:QUIT", "1:220"]),
])
def test_command_log_levels(daemon_factory, level, present, absent):
    log = dialogue(daemon_factory(args=[level]))
    for text in present:
        assert text in log, text
    for text in absent:
        assert text not in log, text
    # PASS and its argument never reach the log, at any level.
    assert "PASS" not in log and "secret" not in log


@pytest.mark.parametrize("between", ["NOOP", "bogus", "MAIL", ""])
def test_every_line_becomes_the_last_command(daemon, between):
    raw = daemon.raw()
    assert raw.command("USER bob").startswith(b"331")
    raw.command(between)
    # PASS is taken only right after USER: any line in between, known or not, breaks the pair.
    assert raw.command("PASS secret") == b"503 Login with USER first.\r\n"


def test_x_forms_forward_to_their_commands(daemon_factory):
    d = daemon_factory(users={"bob": {"rt": "/c", "rd": "/c", "wd": "/c", "ud": "/c"}})
    raw = d.raw()
    raw.command("USER bob")
    assert raw.command("PASS any").startswith(b"230")
    made = raw.command("XMKD sub")
    assert made == raw.command("MKD other").replace(b"other", b"sub")
    assert (d.root / "c" / "sub").is_dir() and (d.root / "c" / "other").is_dir()
    assert raw.command("XCWD sub").startswith(b"250")
    assert raw.command("XPWD") == b'257 "/sub/" is the current directory.\r\n'
    assert raw.command("XCUP").startswith(b"250")
    assert raw.command("PWD") == b'257 "/" is the current directory.\r\n'
    assert raw.command("CWD sub").startswith(b"250")
    assert raw.command("CDUP").startswith(b"250")
    assert raw.command("XPWD") == b'257 "/" is the current directory.\r\n'
    assert raw.command("XRMD sub").startswith(b"250")
    assert not (d.root / "c" / "sub").exists()
