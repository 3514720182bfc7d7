"""RFC 2389 in the modern dialect: FEAT (before and after login) and OPTS, and the classic
dialect's answer to both."""
import pytest

from dialect_support import Session, run_table, start

FEAT = ("211-Features:\r\n"
        " AVBL\r\n EPRT\r\n EPSV\r\n HASH SHA-256*;SHA-512;SHA-1;MD5;CRC32\r\n MDTM\r\n MFMT\r\n MLST type*;size*;modify*;perm*;unique*;\r\n PASV\r\n"
        " REST STREAM\r\n SIZE\r\n TVFS\r\n UTF8\r\n XCRC\r\n XMD5\r\n XSHA1\r\n XSHA256\r\n XSHA512\r\n"
        "211 End\r\n")


def test_feat_and_opts(daemon_factory):
    d = start(daemon_factory)
    s = Session(d, login=False)
    assert s.cmd("FEAT") == FEAT                      # before login
    run_table(s, [
        ("OPTS UTF8 ON", "200 UTF8 set to on"),
        ("opts utf8 on", "200 UTF8 set to on"),
        ("OPTS UTF8 OFF", "501 Invalid syntax for OPTS command."),
        ("OPTS UTF8", "501 Invalid syntax for OPTS command."),
        ("OPTS FOO BAR", "501 Invalid syntax for OPTS command."),
        ("OPTS", "501 Invalid syntax for OPTS command."),
        ("OPTS MLST modify;perm;", "200 MLST OPTS modify;perm;"),
        ("USER u", "230 User u logged in."),
    ])
    assert s.cmd("FEAT") == FEAT.replace("type*;size*;modify*;perm*;unique*;", "type;size;modify*;perm*;unique;")


@pytest.mark.parametrize("command", ["FEAT", "OPTS UTF8 ON", "MLSD", "MLST x", "EPSV", "EPRT |1|127.0.0.1|2000|",
                                     "MFMT 20200101000000 x", "HASH x", "OPTS HASH SHA-1", "XCRC x", "XSHA256 x"])
def test_classic_dialect_knows_no_new_word(daemon_factory, command):
    d = start(daemon_factory, args=["--classic", "-c1"])
    s = Session(d, login=False)
    assert s.cmd(command) == "502 Unknown command\r\n"
    assert f"1:Unknown Cmd:{command}\r\n" in d.wait_log("Unknown Cmd")
