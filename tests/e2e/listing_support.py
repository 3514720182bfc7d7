"""Trees, users and listing helpers shared by the listing and file-command tests."""
import os
import time

# alice reads and writes below her root /c/ftp but may not look into private/; up may read
# everything and only upload (create) in upload/; whole is a whole-machine user, cwhole one
# that may look into drive c only; carol needs a password, so she may log in again on the same
# connection.
USERS = {
    "alice": {"rt": "/c/ftp", "rd": "/c/ftp", "rd^": "/c/ftp/private", "wd": "/c/ftp"},
    "up": {"rt": "/c/ftp", "rd": "/c/ftp", "ud": "/c/ftp/upload"},
    "whole": {"rd": "/c:/d"},
    "cwhole": {"rd": "/c"},
    "carol": {"pass": "1e2t/54SMHA", "rt": "/c/ftp", "rd": "/c/ftp"},  # password "secret"
    "reader": {"rt": "/c/ftp", "rd": "/c/ftp/pub"},  # may read pub only, and walk down to it
}

OLD = (2020, 3, 4, 10, 11, 12)     # shown with its year
RECENT_OFFSET = 3 * 24 * 3600     # three days ago: shown with its time


def local_seconds(year, month, day, hour, minute, second):
    return time.mktime((year, month, day, hour, minute, second, 0, 0, -1))


def set_time(path, seconds):
    os.utime(path, (seconds, seconds), follow_symlinks=False)


def build_tree(c):
    """The tree of drive c: /c/ftp is alice's root."""
    ftp = c / "ftp"
    for d in ("pub/sub", "dir1/inner", "dir2", "private", "upload", "empty"):
        (ftp / d).mkdir(parents=True, exist_ok=True)
    files = {
        "readme.txt": b"12345",
        "notes.txt": b"x" * 300,
        ".hidden": b"h",
        "-x": b"dash",
        "pub/a.txt": b"aaaa",
        "pub/sub/deep.txt": b"deep",
        "pub/dir.msg": b"Welcome to %d\r\nsecond line\n",
        "dir1/one.txt": b"1",
        "dir1/inner/in.txt": b"in",
        "dir2/two.txt": b"22",
        "private/secret.txt": b"secret",
        "upload/up.txt": b"up",
    }
    for name, data in files.items():
        (ftp / name).write_bytes(data)
    old = local_seconds(*OLD)
    for name in files:
        set_time(ftp / name, old)
    recent = time.time() - RECENT_OFFSET
    set_time(ftp / "notes.txt", recent)
    return ftp


def make_daemon(daemon_factory, tmp_path, need_data=True, **options):
    """A daemon with the three users, the tree on drive c and a small drive d."""
    c, d_drive = tmp_path / "disk_c", tmp_path / "disk_d"
    ftp = build_tree(c)
    d_drive.mkdir()
    (d_drive / "dfile").write_bytes(b"d")
    d = daemon_factory(users=USERS, drives=f"c={c};d={d_drive}", **options)
    d.ftp_root = ftp
    skip_until_built(d, need_data)
    return d


def skip_until_built(d, need_data):
    """Skips while the data connection of the daemon answers as not built yet."""
    import pytest
    raw = d.raw()
    try:
        raw.command("USER alice")
        raw.command("PASS x")
        if need_data and raw.command("PASV").startswith(b"502"):
            pytest.skip("data connection not built yet")
    finally:
        raw.command("QUIT")
        raw.close()


def login(d, user="alice"):
    ftp = d.connect()
    ftp.login(user, "secret@example.org")
    return ftp


def listing(ftp, command, type_="A"):
    """The raw bytes of a listing and the final reply."""
    ftp.voidcmd("TYPE " + type_)
    conn = ftp.transfercmd(command)
    data = b""
    with conn:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    return data, ftp.voidresp()


def lines(ftp, command):
    data, reply = listing(ftp, command)
    assert reply == "226 Transfer complete."
    assert data.count(b"\r\n") == data.count(b"\n"), "type A ends every line with CR LF"
    return data.decode("latin-1").split("\r\n")[:-1] if data else []


def names(long_lines):
    """The names of long lines (behind the 49-character head and the time or year)."""
    return [line[49 + 6:] for line in long_lines if len(line) > 55]
