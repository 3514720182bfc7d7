"""CWD, CDUP, MKD, RMD, DELE, RNFR, RNTO, SIZE and MDTM against a real velmorad."""
import ftplib
import os
import time

import pytest

from listing_support import OLD, login, make_daemon, set_time, local_seconds


@pytest.fixture
def d(daemon_factory, tmp_path):
    return make_daemon(daemon_factory, tmp_path, need_data=False)


def test_cwd_sends_dir_msg_once_per_login(d):
    raw = d.raw()
    raw.command("USER carol")
    raw.command("PASS secret")
    first = raw.command("CWD pub")
    assert first == b"250-Welcome to /pub/\r\n250-second line\r\n250 CWD command successful.\r\n"
    assert raw.command("CDUP") == b"250 CWD command successful.\r\n"  # "/" was recorded at login
    assert raw.command("PWD") == b'257 "/" is the current directory.\r\n'
    assert raw.command("XCWD pub/") == b"250 CWD command successful.\r\n"  # seen already
    assert raw.command("PWD") == b'257 "/pub/" is the current directory.\r\n'
    assert raw.command("CWD sub") == b"250 CWD command successful.\r\n"  # no dir.msg, still recorded
    assert raw.command("CWD") == b"250 CWD command successful.\r\n"
    assert raw.command("PWD") == b'257 "/" is the current directory.\r\n'
    # A new login shows the message again.
    assert raw.command("USER carol").startswith(b"331")
    assert raw.command("PASS secret").startswith(b"230")
    assert raw.command("CWD /pub").startswith(b"250-Welcome to /pub/\r\n")


@pytest.mark.parametrize("argument", ["readme.txt", "missing", "private", "/pub/../private", "pub/a.txt"])
def test_cwd_refuses_files_missing_and_forbidden_directories(d, argument):
    ftp = login(d)
    with pytest.raises(ftplib.error_perm, match="^550 Access denied to that directory.$"):
        ftp.cwd(argument)
    assert ftp.pwd() == "/"


def test_cwd_x_and_x_slash_and_dots_lead_to_the_same_place(d):
    ftp = login(d)
    for arg in ("dir1", "dir1/", "/dir1/inner/..", "dir2/../dir1"):
        ftp.cwd("/")
        ftp.cwd(arg)
        assert ftp.pwd() == "/dir1/"
    ftp.cwd("/dir1/inner")
    assert ftp.sendcmd("XCUP") == "250 CWD command successful."
    assert ftp.pwd() == "/dir1/"


def test_mkd_rmd_and_dele_reply_with_the_real_path(d):
    raw = d.raw()
    raw.command("USER alice")
    raw.command("PASS x")
    assert raw.command("MKD new dir") == b'257 "/c/ftp/new dir" directory created.\r\n'
    assert (d.ftp_root / "new dir").is_dir()
    assert raw.command("XMKD /dir2/x") == b'257 "/c/ftp/dir2/x" directory created.\r\n'
    assert raw.command("MKD new dir") == b"550 Directory access denied.\r\n"
    assert raw.command("MKD") == b"550 Directory access denied.\r\n"  # the current directory itself
    assert raw.command("MKD private/no") == b'257 "/c/ftp/private/no" directory created.\r\n'
    assert raw.command("RMD new dir") == b'250 "/c/ftp/new dir" directory deleted.\r\n'
    assert raw.command("XRMD dir2/x") == b'250 "/c/ftp/dir2/x" directory deleted.\r\n'
    assert raw.command("RMD pub") == b"550 Directory access denied.\r\n"  # not empty
    assert raw.command("RMD readme.txt") == b"550 Directory access denied.\r\n"
    assert raw.command("DELE readme.txt") == b'250 "/c/ftp/readme.txt" deleted.\r\n'
    assert not (d.ftp_root / "readme.txt").exists()
    assert raw.command("DELE readme.txt") == b"550 readme.txt: No such file or directory.\r\n"
    assert raw.command("DELE pub") == b"550 pub: Not a plain file.\r\n"
    assert (d.ftp_root / "pub").is_dir()
    assert raw.command("DELEx") == b"501 Invalid syntax for DELE command.\r\n"
    assert raw.command("RNFRx") == b"501 Invalid syntax for RNFR command.\r\n"
    assert raw.command("SIZEx") == b"501 Invalid syntax for SIZE command.\r\n"
    assert raw.command("MDTMx") == b"501 Invalid syntax for MDTM command.\r\n"


def test_upload_only_user_may_create_directories_but_not_remove_delete_or_rename(d):
    raw = d.raw()
    raw.command("USER up")
    raw.command("PASS x")
    assert raw.command("MKD upload/new") == b'257 "/c/ftp/upload/new" directory created.\r\n'
    assert raw.command("RMD upload/new") == b"550 Directory access denied.\r\n"
    assert raw.command("DELE upload/up.txt") == b"550 upload/up.txt: Permission denied: this account has no write right here.\r\n"
    assert raw.command("RNFR upload/up.txt") == b"550 upload/up.txt: Permission denied: this account has no write right here.\r\n"
    assert raw.command("MKD pub/new") == b"550 Directory access denied.\r\n"
    assert (d.ftp_root / "upload" / "new").is_dir() and (d.ftp_root / "upload" / "up.txt").exists()


def test_rename_needs_rnfr_right_before_and_never_replaces(d):
    raw = d.raw()
    raw.command("USER alice")
    raw.command("PASS x")
    assert raw.command("RNTO x") == b"503 Use RNFR before RNTO.\r\n"
    assert raw.command("RNFR readme.txt") == b"350 File exists, ready for RNTO.\r\n"
    raw.command("NOOP")
    assert raw.command("RNTO renamed.txt") == b"503 Use RNFR before RNTO.\r\n"
    # A directory moves within its drive.
    assert raw.command("RNFR dir2") == b"350 File exists, ready for RNTO.\r\n"
    assert raw.command("RNTO pub/moved") == b"250 RNTO command successful.\r\n"
    assert (d.ftp_root / "pub" / "moved" / "two.txt").read_bytes() == b"22"
    # An existing name is not replaced.
    assert raw.command("RNFR notes.txt") == b"350 File exists, ready for RNTO.\r\n"
    assert raw.command("RNTO readme.txt") == b"550 File not accessible.\r\n"
    assert (d.ftp_root / "readme.txt").read_bytes() == b"12345"
    # A refused RNFR does not let RNTO move what an earlier RNFR named.
    assert raw.command("RNFR readme.txt") == b"350 File exists, ready for RNTO.\r\n"
    assert raw.command("RNFR missing") == b"550 missing: No such file or directory.\r\n"
    assert raw.command("RNTO stolen.txt") == b"550 File not accessible.\r\n"
    assert (d.ftp_root / "readme.txt").exists() and not (d.ftp_root / "stolen.txt").exists()
    assert raw.command("RNFR private/secret.txt") == b"350 File exists, ready for RNTO.\r\n"
    assert raw.command("RNTO private/s2") == b"250 RNTO command successful.\r\n"


def test_size_and_mdtm_answer_for_one_plain_file(d):
    f = d.ftp_root / "readme.txt"
    set_time(f, local_seconds(2021, 11, 2, 13, 14, 58))
    ftp = login(d)
    assert ftp.sendcmd("SIZE readme.txt") == "213 5"
    assert ftp.sendcmd("MDTM readme.txt") == "213 20211102131458"
    assert ftp.sendcmd("SIZE read*") == "213 5"  # a pattern of one file answers for it
    assert ftp.sendcmd("SIZE /pub/a.txt") == "213 4"
    # A name the user may not see is missing to it, as in a listing.
    for command, reason in [("SIZE pub", "Not a plain file."), ("MDTM pub", "Not a plain file."),
                            ("SIZE missing", "No such file or directory."), ("MDTM *.txt", "Not a plain file."),
                            ("SIZE private/secret.txt", "No such file or directory.")]:
        argument = command[5:]
        with pytest.raises(ftplib.error_perm) as refused:
            ftp.sendcmd(command)
        assert str(refused.value) == f"550 {argument}: {reason}"


def test_whole_machine_user_commands_at_the_top(d):
    raw = d.raw()
    raw.command("USER whole")
    raw.command("PASS x")
    assert raw.command("CWD /") == b"250 CWD command successful.\r\n"
    assert raw.command("CWD /c") == b"250 CWD command successful.\r\n"
    assert raw.command("PWD") == b'257 "/c/" is the current directory.\r\n'
    assert raw.command("CWD /x") == b"550 Access denied to that directory.\r\n"
    assert raw.command("DELE /c") == b"550 /c: Permission denied: this account has no write right here.\r\n"
    assert raw.command("SIZE /c") == b"550 /c: Not a plain file.\r\n"
    assert raw.command("SIZE /c/ftp/readme.txt") == b"213 5\r\n"
    assert raw.command("MKD /d/x") == b"550 Directory access denied.\r\n"  # no write right
    # A drive the user may not look into shows nothing of itself, as a listing of "/" hides it.
    raw = d.raw()
    assert raw.command("USER cwhole").endswith(b"230 User cwhole logged in.\r\n")
    assert raw.command("MLST /c").startswith(b"250-Listing /c\r\n type=dir;")
    for command in ("MLST /d", "MLST /D", "SIZE /d", "CWD /d"):
        assert raw.command(command).startswith(b"550"), command


