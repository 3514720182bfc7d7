"""A local writer swaps a directory of the user's tree with a link as fast as it can while a
client runs every path command through it: nothing where the link leads (outside the root, or
a directory the user has no right to) may be read, written, moved, deleted, dated or shown.

VELMORA_RACE_SECONDS sets how long each dialect races
(`make test-race` runs the long version)."""
import ctypes
import ftplib
import io
import multiprocessing
import os
import time

import pytest

SECONDS = float(os.environ.get("VELMORA_RACE_SECONDS", "3"))
SECRET = b"SECRET-OUTSIDE-" * 40  # 600 bytes: its size must never be reported either
RENAME_EXCHANGE = 2
AT_FDCWD = -100


def swap_until(a, b, deadline):
    """Exchanges two names atomically, over and over, until the deadline."""
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.fsencode(a), os.fsencode(b)
    while time.monotonic() < deadline:
        libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)


def outside_snapshot(top):
    """Every name, kind, size, content and last-write time below `top`."""
    snap = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            content = open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else None
            snap[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, content)
    return snap


def fill_inside(dir_fd):
    """The real directory, reached through its descriptor (a name could be the link by now):
    the names the other tree has too, so any escape hits them."""
    fd = os.open("f", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644, dir_fd=dir_fd)
    os.write(fd, b"inside")
    os.close(fd)
    if "sub" not in os.listdir(dir_fd):
        os.mkdir("sub", dir_fd=dir_fd)


def quiet(call, *args):
    try:
        return call(*args)
    except (ftplib.Error, EOFError, OSError) as e:
        return str(e)


def run_commands(ftp, seen):
    """One round of every path command through the swapped name "d"; what the server
    answered or sent goes into `seen`."""
    out = io.BytesIO()
    seen.append(str(quiet(ftp.sendcmd, "SIZE d/f")))
    seen.append(str(quiet(ftp.sendcmd, "MDTM d/f")))
    seen.append(str(quiet(ftp.sendcmd, "MLST d/f")))
    seen.append(str(quiet(ftp.sendcmd, "STAT d")))
    lines = []
    quiet(ftp.retrlines, "LIST d", lines.append)
    quiet(ftp.retrlines, "NLST d", lines.append)
    quiet(ftp.retrlines, "MLSD d", lines.append)
    seen.extend(lines)
    quiet(ftp.retrbinary, "RETR d/f", out.write)
    seen.append(out.getvalue().decode("latin-1"))
    seen.append(str(quiet(ftp.sendcmd, "CWD d")))
    quiet(ftp.sendcmd, "CWD /")
    quiet(ftp.sendcmd, "MFMT 20000101000000 d/f")
    quiet(ftp.storbinary, "APPE d/f", io.BytesIO(b"+appended"))
    quiet(ftp.storbinary, "STOR d/f", io.BytesIO(b"stored"))
    quiet(ftp.storbinary, "STOR d/new", io.BytesIO(b"new"))
    quiet(ftp.sendcmd, "REST 2")
    quiet(ftp.storbinary, "STOR d/f", io.BytesIO(b"resumed"))
    for command in ("RNFR d/f", "RNTO d/g", "RNFR d/g", "RNTO /moved-in", "RNFR /moved-in", "RNTO d/back",
                    "DELE d/f", "DELE d/new", "RMD d/sub", "MKD d/sub", "MKD d/made", "RMD d/made"):
        quiet(ftp.sendcmd, command)


# Where the link leads: beside the root, where the lists grant everything and only the
# confinement holds; or into a directory of the root that the user may neither read nor write,
# where only the rights checked on the place the layer resolved hold.
TARGETS = {
    "outside": ("../outside", {"rt": "/c/home", "rd": "/c", "wd": "/c"}),
    "denied": ("guarded", {"rt": "/c/home", "rd": "/c/home", "rd^": "/c/home/guarded", "wd": "/c/home/d"}),
}


@pytest.mark.parametrize("target", sorted(TARGETS))
@pytest.mark.parametrize("classic", [False, True], ids=["modern", "classic"])
def test_a_swapped_link_never_leads_out_of_the_root(daemon_factory, classic, target):
    link, keys = TARGETS[target]
    d = daemon_factory(users={"u": keys}, args=["--classic"] if classic else [])
    drive = d.root / "c"
    home = drive / "home"
    outside = drive / "outside" if target == "outside" else home / "guarded"
    home.mkdir(parents=True)
    outside.mkdir()
    for name in ("f", "g", "back", "new", "moved-in"):
        (outside / name).write_bytes(SECRET)
    (outside / "sub").mkdir()
    (outside / "sub" / "keep").write_bytes(SECRET)
    (outside / "only-outside").write_bytes(SECRET)
    os.utime(outside / "f", (1_000_000_000, 1_000_000_000))
    before = outside_snapshot(outside)

    (home / "d").mkdir()
    real = os.open(home / "d", os.O_RDONLY | os.O_DIRECTORY)
    fill_inside(real)
    os.symlink(link, home / "s")
    swapper = multiprocessing.Process(target=swap_until,
                                      args=(home / "d", home / "s", time.monotonic() + SECONDS))
    ftp = d.connect()
    ftp.login("u", "")
    seen = []
    swapper.start()
    try:
        deadline = time.monotonic() + SECONDS
        rounds = 0
        while time.monotonic() < deadline and rounds < 100_000:
            run_commands(ftp, seen)
            rounds += 1
            if rounds % 20 == 0:
                # The swap may have left the real directory emptied; give the next rounds
                # something to act on again.
                quiet(fill_inside, real)
    finally:
        swapper.join(SECONDS + 30)
        os.close(real)
    assert rounds > 0

    assert outside_snapshot(outside) == before
    text = "\n".join(seen)
    assert "SECRET-OUTSIDE" not in text
    assert "only-outside" not in text and "keep" not in text
    assert "213 600" not in text and "size=600" not in text.lower()
    assert "2001090" not in text  # the outside file's date
