"""RFC 3659 in the modern dialect: REST STREAM, MLSD, MLST, SIZE, MDTM in UTC and MFMT, played
as command sequences against a real velmorad, with the traps clients fall into."""
import os
import re

import pytest

from dialect_support import A_TXT, MTIME, USERS, W_BIN, Session, build_tree, facts_of, run_table, start


@pytest.fixture
def d(daemon_factory):
    # Local time far from UTC, so a reply in local time cannot pass for UTC.
    return start(daemon_factory, env={"TZ": "America/New_York"})


REST_STEPS = [
    ("REST 100", "504 REST not supported in type A; use TYPE I."),
    ("REST 0", "350 Restarting at 0. Send STORE or RETRIEVE."),
    ("TYPE I", "200 Type I set."),
    ("REST 100", "350 Restarting at 100. Send STORE or RETRIEVE."),
    ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT[100:])),
    ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT)),          # one transfer only
    # Trap: a command between REST and RETR cancels the offset.
    ("REST 100", "350 Restarting at 100. Send STORE or RETRIEVE."),
    ("NOOP", "200 NOOP command successful."),
    ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT)),
    ("REST 100", "350 Restarting at 100. Send STORE or RETRIEVE."),
    ("<LIST pub", ("226 Transfer complete.", None)),                  # a listing is no transfer of a file
    ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT)),
    ("REST 1024", "350 Restarting at 1024. Send STORE or RETRIEVE."),
    ("<RETR pub/a.txt", ("226 Transfer complete.", b"")),             # at the very end
    # Trap: beyond the end.
    ("REST 1025", "350 Restarting at 1025. Send STORE or RETRIEVE."),
    ("RETR pub/a.txt", "554 Requested action not taken: invalid REST parameter."),
    ("REST 0", "350 Restarting at 0. Send STORE or RETRIEVE."),
    ("<RETR pub/a.txt", ("226 Transfer complete.", A_TXT)),
    # STOR at an offset keeps the bytes before it, in a write directory.
    ("REST 400", "350 Restarting at 400. Send STORE or RETRIEVE."),
    (">STOR write/w.bin", b"X" * 10, "226 Transfer complete."),
    ("SIZE write/w.bin", "213 410"),
    # Trap: an upload directory never changes an existing file, at an offset neither.
    ("REST 5", "350 Restarting at 5. Send STORE or RETRIEVE."),
    (">STOR upload/u.bin", b"Y", "550 upload/u.bin: Permission denied: this account has no write right here."),
    ("REST 5000", "350 Restarting at 5000. Send STORE or RETRIEVE."),
    (">STOR write/w.bin", b"Z", "554 Requested action not taken: invalid REST parameter."),
    # Bad offsets.
    ("REST abc", "501 Invalid syntax for REST command."),
    ("REST -5", "501 Invalid syntax for REST command."),
    ("REST +5", "501 Invalid syntax for REST command."),
    ("REST " + "9" * 30, "501 Invalid syntax for REST command."),
    ("REST 9223372036854775808", "501 Invalid syntax for REST command."),
    ("REST 12 34", "501 Invalid syntax for REST command."),
    ("REST", "501 Invalid syntax for REST command."),
    ("REST 9223372036854775807", "350 Restarting at 9223372036854775807. Send STORE or RETRIEVE."),
    ("RETR pub/a.txt", "554 Requested action not taken: invalid REST parameter."),
]


def test_rest_stream(d):
    s = Session(d)
    steps = []
    for step in REST_STEPS:
        # LIST's output is not compared here.
        if step[0].startswith("<LIST"):
            first, _, last = s.download(step[0][1:])
            assert (first[:3], last) == ("150", "226 Transfer complete.\r\n")
            continue
        run_table(s, [step])
    assert (d.ftp_root / "write/w.bin").read_bytes() == W_BIN[:400] + b"X" * 10
    assert (d.ftp_root / "upload/u.bin").read_bytes() == W_BIN


def mlsd(s, argument=""):
    first, data, last = s.download(f"MLSD {argument}".rstrip())
    assert (first[:3], last) == ("150", "226 Transfer complete.\r\n"), (first, last)
    assert data.endswith(b"\r\n") or data == b""
    return {name: facts for facts, name in map(facts_of, data.decode().split("\r\n")[:-1])}


def test_mlsd_shows_what_list_shows_with_the_users_rights(d):
    s = Session(d)
    root = mlsd(s)
    # The denied private/ is not there, exactly as in LIST; no pdir at the user's root.
    assert sorted(root) == [".", "empty", "pub", "top.txt", "upload", "write"]
    assert root["."]["type"] == "cdir" and root["pub"]["type"] == "dir"
    assert root["top.txt"] == {"type": "file", "size": "3", "modify": "20200913122640", "perm": "r",
                               "unique": root["top.txt"]["unique"]}
    assert root["write"]["perm"] == "elcm" and root["upload"]["perm"] == "elc" and root["pub"]["perm"] == "el"
    st = os.stat(d.ftp_root / "top.txt")
    assert root["top.txt"]["unique"] == f"{st.st_dev:x}g{st.st_ino:x}"
    assert "size" not in root["pub"]

    write = mlsd(s, "write")
    assert write[".."] == {"type": "pdir", "perm": "el"}
    assert write["w.bin"]["perm"] == "adfrw" and write["sub"]["perm"] == "elcmdf"
    assert mlsd(s, "upload")["u.bin"]["perm"] == "r"     # an upload never changes a file
    assert sorted(mlsd(s, "/../../pub")) == [".", "..", "a.txt", "b.txt", "sub"]

    names_of_list = s.download("NLST")[1].decode().split("\r\n")[:-1]
    assert sorted(set(root) - {"."}) == sorted(names_of_list)
    for argument in ("private", "nothing", "pub/a.txt", "pub/*", "../private"):
        assert s.cmd(f"MLSD {argument}") == "550 No such directory.\r\n", argument


MLST_CASES = [
    ("MLST pub/a.txt", "type=file;size=1024;modify=20200913122640;perm=r;unique=*; /pub/a.txt"),
    ("MLST /pub/../write/w.bin", "type=file;size=1000;modify=20200913122640;perm=adfrw;unique=*; /write/w.bin"),
    ("MLST write", "type=dir;modify=*;perm=elcm;unique=*; /write"),
    ("MLST", "type=cdir;modify=*;perm=el;unique=*; /"),
]


@pytest.mark.parametrize("command, entry", MLST_CASES)
def test_mlst_entry_line(d, command, entry):
    reply = Session(d).cmd(command)
    lines = reply.split("\r\n")
    path = entry.rsplit(" ", 1)[1]
    assert lines[0] == f"250-Listing {path}" and lines[2:] == ["250 End", ""], reply
    pattern = re.escape(" " + entry).replace(r"\*", r"[0-9a-fg]+")
    assert re.fullmatch(pattern, lines[1]), lines[1]


def test_mlst_refuses_what_a_listing_hides_and_names_no_file_may_have(d, tmp_path):
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"x")
    os.symlink(outside, d.ftp_root / "pub" / "link")
    s = Session(d)
    for name in ("private/secret.txt", "private", "../../../etc/passwd", "/../outside.txt", "pub/link",
                 "nothing", "pub/*.txt", "pub/a\r.txt"):
        assert s.cmd(f"MLST {name}") == "550 No such file or directory.\r\n", name
    # A zero byte ends the line; a line feed ends it and starts another.
    assert s.cmd("MLST pub/a.txt\0junk").startswith("250-Listing /pub/a.txt\r\n")
    assert s.cmd("MLST pub/a\n.txt") == "550 No such file or directory.\r\n"
    assert s.raw.reply() == b"502 Unknown command\r\n"
    assert s.cmd("MLSD pub/a\r.txt") == "550 No such directory.\r\n"
    s.raw.close()


def test_opts_mlst_selects_the_facts(d):
    s = Session(d)
    assert s.cmd("OPTS MLST size;Type;nonsense;") == "200 MLST OPTS type;size;\r\n"
    assert mlsd(s, "pub")["a.txt"] == {"type": "file", "size": "1024"}
    assert s.cmd("MLST pub/b.txt").split("\r\n")[1] == " type=file;size=1; /pub/b.txt"
    assert s.cmd("OPTS MLST") == "200 MLST OPTS\r\n"
    assert s.cmd("MLST pub/b.txt").split("\r\n")[1] == "  /pub/b.txt"


MDTM_STEPS = [
    ("MDTM pub/a.txt", "213 20200913122640"),        # UTC, whatever the local time zone
    ("SIZE pub/a.txt", "213 1024"),
    ("MFMT 20210102030405 write/w.bin", "213 Modify=20210102030405; write/w.bin"),
    ("MDTM write/w.bin", "213 20210102030405"),
    ("MFMT 20210102030405.123 write/w.bin", "213 Modify=20210102030405; write/w.bin"),
    ("MFMT 20210102030405 pub/a.txt", "550 File not accessible."),        # no write right
    ("MFMT 20210102030405 upload/u.bin", "550 File not accessible."),     # upload only
    ("MFMT 20210102030405 write/nothing", "550 File not accessible."),
    ("MFMT 20210102030405 write", "550 File not accessible."),
    ("MFMT 20211302030405 write/w.bin", "501 Invalid syntax for MFMT command."),
    ("MFMT 20210230030405 write/w.bin", "501 Invalid syntax for MFMT command."),
    ("MFMT 2021 write/w.bin", "501 Invalid syntax for MFMT command."),
    ("MFMT 20210102030405", "501 Invalid syntax for MFMT command."),
    ("MFMT", "501 Invalid syntax for MFMT command."),
]


def test_mdtm_in_utc_and_mfmt(d):
    run_table(Session(d), MDTM_STEPS)
    assert os.stat(d.ftp_root / "write/w.bin").st_mtime == 1609556645  # 2021-01-02 03:04:05 UTC
    assert os.stat(d.ftp_root / "pub/a.txt").st_mtime == MTIME


def test_mfmt_touches_no_file_the_user_cannot_see(daemon_factory):
    # The write right alone, on a directory the user may not look into, changes no time there.
    d = daemon_factory(users={"u": dict(USERS["u"], wd="/c/ftp/write:/c/ftp/private")})
    d.ftp_root = build_tree(d.root)
    s = Session(d)
    assert s.cmd("MFMT 20210102030405 private/secret.txt") == "550 File not accessible.\r\n"
    assert os.stat(d.ftp_root / "private/secret.txt").st_mtime == MTIME
    assert s.cmd("MFMT 20210102030405 write/w.bin") == "213 Modify=20210102030405; write/w.bin\r\n"


def test_classic_mdtm_stays_in_local_time(daemon_factory):
    d = start(daemon_factory, args=["--classic"], env={"TZ": "America/New_York"})
    assert Session(d).cmd("MDTM pub/a.txt") == "213 20200913082640\r\n"


def test_perm_facts_hold_where_a_link_leads(d):
    # A link in the write directory to the read-only pub/ offers only what pub/ allows inside
    # it; the link itself, an entry of the write directory, may be deleted or renamed.
    os.symlink("../pub", d.ftp_root / "write" / "to_pub")
    s = Session(d)
    assert facts_of(s.cmd("MLST write/to_pub").split("\r\n")[1][1:])[0]["perm"] == "eldf"
    listed = mlsd(s, "write/to_pub")
    assert listed["."]["perm"] == "el" and listed["a.txt"]["perm"] == "r"
    assert s.upload("STOR write/to_pub/new.txt", b"x")[1].startswith("550")
    assert not (d.ftp_root / "pub" / "new.txt").exists()
