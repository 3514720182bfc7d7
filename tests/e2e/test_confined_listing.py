"""Links and uploads under the confined file layer: a link shows nothing of a target outside
the root or in a hidden directory, RETR never follows one out, an upload is never seen before
it is complete and leaves nothing after a crash, and a failed resume gives the file back."""
import os
import signal
import socket
import struct
import subprocess

import pytest

from conftest import wait_for
from transfer_support import login, passive, resume, retrieve_passive, store_passive

SECRET = b"S" * 4321
OK = b"226 Transfer complete.\r\n"

# Root /c/home; the read list grants the tree beside the root too, and a hidden directory
# inside it is excluded: only the confinement keeps the client from the outside.
USERS = {"u": {"rt": "/c/home", "rd": "/c", "rd^": "/c/home/hidden", "wd": "/c/home/w"}}


@pytest.fixture
def daemon(daemon_factory):
    d = daemon_factory(users=USERS, args=["-f"])
    drive = d.root / "c"
    (drive / "outside").mkdir(parents=True)
    (drive / "outside" / "secret.txt").write_bytes(SECRET)
    home = drive / "home"
    for sub in ("pub", "hidden", "w"):
        (home / sub).mkdir(parents=True)
    (home / "hidden" / "h.txt").write_bytes(SECRET)
    (home / "pub" / "inside.txt").write_bytes(b"in")
    os.symlink("../../outside/secret.txt", home / "pub" / "rel-out")
    os.symlink(str(drive / "outside" / "secret.txt"), home / "pub" / "abs-out")
    os.symlink("../../outside", home / "pub" / "dir-out")
    os.symlink("../hidden/h.txt", home / "pub" / "to-hidden")
    os.symlink("inside.txt", home / "pub" / "good-link")
    os.symlink("../pub/inside.txt", home / "hidden" / "to-inside")
    os.symlink("../hidden", home / "pub" / "to-hidden-dir")
    return d


def listing(raw, command):
    host, port = passive(raw)
    with socket.create_connection((host, port), timeout=10) as data:
        first = raw.command(command)
        body = b""
        if first.startswith(b"150"):
            data.settimeout(10)
            while chunk := data.recv(65536):
                body += chunk
    if first.startswith(b"150"):
        assert raw.reply() == OK
    return body


def test_links_out_of_the_root_show_nothing_of_their_targets(daemon):
    raw = login(daemon)
    for command in ("LIST pub", "NLST pub", "MLSD pub", "LIST -R /"):
        body = listing(raw, command)
        assert b"inside.txt" in body and b"good-link" in body, command
        for leak in (b"rel-out", b"abs-out", b"dir-out", b"to-hidden", b"4321"):
            assert leak not in body, (command, leak)
    status = raw.command("STAT pub")
    assert b"good-link" in status and b"4321" not in status and b"rel-out" not in status
    for name in ("rel-out", "abs-out", "to-hidden"):
        for command in ("SIZE", "MDTM", "MLST"):
            reply = raw.command(f"{command} pub/{name}")
            assert reply.startswith(b"550") or reply.startswith(b"501"), (command, name, reply)
            assert b"4321" not in reply
    assert raw.command("SIZE pub/good-link") == b"213 2\r\n"
    assert raw.command("CWD pub/dir-out").startswith(b"550")


def test_a_denied_directory_shows_nothing_of_its_names_even_a_link_to_a_readable_file(daemon):
    raw = login(daemon)
    assert raw.command("SIZE pub/inside.txt") == b"213 2\r\n"
    for command in ("SIZE", "MDTM", "MLST"):
        for name in ("hidden/to-inside", "hidden/to-insid?"):
            reply = raw.command(f"{command} {name}")
            assert reply.startswith(b"550") or reply.startswith(b"501"), (command, name, reply)


def test_a_link_to_a_denied_directory_is_neither_entered_nor_listed(daemon):
    raw = login(daemon)
    assert raw.command("CWD pub/to-hidden-dir") == b"550 Access denied to that directory.\r\n"
    for command in ("LIST pub/to-hidden-dir", "NLST pub/to-hidden-dir/*", "MLSD pub/to-hidden-dir"):
        assert b"h.txt" not in listing(raw, command), command


def test_a_link_out_of_the_root_is_refused_where_the_lists_grant_it(daemon):
    raw = login(daemon)
    for name in ("pub/rel-out", "pub/abs-out", "pub/to-hidden", "pub/dir-out/secret.txt"):
        first, data, final = retrieve_passive(raw, name)
        # Missing to the user, as in a listing: nothing tells where the link leads.
        assert first == f"550 {name}: No such file or directory.\r\n".encode(), name
        assert data == b""
    assert retrieve_passive(raw, "pub/good-link")[1] == b"in"


def test_a_name_through_a_link_to_a_denied_directory_is_refused_whether_or_not_it_exists(daemon):
    raw = login(daemon)
    for name in ("pub/to-hidden-dir/h.txt", "pub/to-hidden-dir/nothing.txt"):
        first, data, _ = retrieve_passive(raw, name)
        assert first == f"550 {name}: Permission denied: this account has no read right here.\r\n".encode(), name
        assert data == b""


def test_message_files_that_lead_out_of_the_root_are_not_sent(daemon_factory):
    d = daemon_factory(users=USERS)
    drive = d.root / "c"
    (drive / "outside").mkdir(parents=True)
    (drive / "outside" / "msg").write_text("OUTSIDE-MESSAGE\n")
    home = drive / "home"
    (home / "pub").mkdir(parents=True)
    (home / "in").mkdir()
    (home / "in" / "dir.msg").write_text("INSIDE-MESSAGE\n")
    for where in (home, home / "pub"):
        os.symlink("../outside/msg" if where == home else "../../outside/msg", where / "dir.msg")
    raw = d.raw()
    reply = raw.command("USER u")
    assert reply.endswith(b"230 User u logged in.\r\n") and b"OUTSIDE" not in reply
    reply = raw.command("CWD pub")
    assert reply.endswith(b"250 CWD command successful.\r\n") and b"OUTSIDE" not in reply
    assert b"INSIDE-MESSAGE" in raw.command("CWD /in")


def test_no_upload_is_seen_before_it_is_complete_nor_left_by_a_crash(daemon_factory):
    users = {"u": {"rt": "/c", "rd": "/c", "wd": "/c"}}
    d = daemon_factory(users=users)
    drive = d.root / "c"
    # A named stand-in of an earlier crash, with its note in the run directory, and one the
    # daemon never noted: the first is removed at start, neither is ever listed.
    notes = d.rundir / "uploads"
    notes.mkdir(exist_ok=True)
    (drive / ".velmorad-upload-0123456789abcdef").write_bytes(b"stale")
    (notes / "0123456789abcdef").write_text(str(drive / ".velmorad-upload-0123456789abcdef"))
    (drive / ".velmorad-upload-unnoted").write_bytes(b"stale")
    d.stop()
    d.restart()
    assert not (drive / ".velmorad-upload-0123456789abcdef").exists()
    raw = login(d)
    for command in ("LIST -a", "NLST", "MLSD"):
        assert b"velmorad-upload" not in listing(raw, command), command
    assert raw.command("SIZE .velmorad-upload-unnoted").startswith(b"550")

    # A daemon killed mid-upload leaves nothing.
    host, port = passive(raw)
    data = socket.create_connection((host, port), timeout=10)
    assert raw.command("STOR big.bin").startswith(b"150")
    data.sendall(b"x" * 200000)
    assert wait_for(lambda: any(os.readlink(f"/proc/{d.pid}/fd/{fd}").endswith("(deleted)")
                                for fd in os.listdir(f"/proc/{d.pid}/fd")))
    assert sorted(p.name for p in drive.iterdir()) == [".velmorad-upload-unnoted"]
    os.kill(d.pid, signal.SIGKILL)
    d.proc.wait(10)
    data.close()
    d.restart()
    assert sorted(p.name for p in drive.iterdir()) == [".velmorad-upload-unnoted"]


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def test_a_failed_resume_leaves_the_file_as_it_was(daemon):
    path = daemon.root / "c" / "home" / "w" / "part.bin"
    original = os.urandom(100000)
    path.write_bytes(original)
    os.utime(path, (1_200_000_000, 1_200_000_000))
    raw = login(daemon)
    assert raw.command("TYPE I").startswith(b"200")
    assert raw.command("REST 1000").startswith(b"350")
    host, port = passive(raw)
    data = socket.create_connection((host, port), timeout=10)
    assert raw.command("STOR w/part.bin").startswith(b"150")
    data.sendall(b"n" * 5000)
    assert wait_for(lambda: path.stat().st_size != len(original))
    reset(data)
    assert raw.reply() == b"426 Connection closed; transfer aborted.\r\n"
    assert path.read_bytes() == original
    assert path.stat().st_mtime == 1_200_000_000
    # A resume that completes keeps the bytes before the offset.
    assert resume(raw, "w/part.bin", 1000, b"tail")[1] == OK
    assert path.read_bytes() == original[:1000] + b"tail"


def test_a_resume_that_fills_the_disk_leaves_the_file_as_it_was(daemon_factory, tmp_path):
    mount = tmp_path / "small"
    mount.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mount)],
                                           capture_output=True).returncode != 0:
        pytest.skip("no tmpfs can be mounted here (needs root and mount rights)")
    try:
        (mount / "c").mkdir()
        d = daemon_factory(users={"u": {"rt": "/c", "rd": "/c", "wd": "/c"}}, drives=f"c={mount / 'c'}")
        path = mount / "c" / "f.bin"
        original = os.urandom(600000)
        path.write_bytes(original)
        raw = login(d)
        first, final = resume(raw, "f.bin", 100, os.urandom(3 << 20))
        assert first.startswith(b"150")
        assert final.startswith(b"426") or final.startswith(b"451"), final
        assert path.read_bytes() == original
        d.stop()
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)
