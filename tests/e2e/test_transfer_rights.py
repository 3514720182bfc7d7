"""Which uploads each kind of directory takes, STOU and APPE, ALLO, and the refusals of the
four transfer commands."""
import pytest

from transfer_support import disk, login, resume, retrieve_passive, start, store_passive

OK = b"226 Transfer complete.\r\n"


@pytest.fixture
def daemon(daemon_factory):
    d = start(daemon_factory)
    for name in ("pub/old.txt", "write/old.txt", "up/old.txt", "both/old.txt"):
        disk(d, name).write_bytes(b"old content\n")
    return d


def test_stor_in_upload_and_write_directories(daemon):
    raw = login(daemon)
    # An upload directory (and one that is both) never has a file overwritten.
    for name in ("up/old.txt", "both/old.txt"):
        refused = f"550 {name}: File exists; this account may not replace files.\r\n".encode()
        assert store_passive(raw, f"STOR {name}", b"new") == (refused,) * 2
        assert disk(daemon, name).read_bytes() == b"old content\n"
    # A restart writes into the existing file: refused there too, even beside the write right.
    for name in ("up/old.txt", "both/old.txt"):
        refused = f"550 {name}: Permission denied: this account has no write right here.\r\n".encode()
        assert resume(raw, name, 4, b"new") == (refused,) * 2
        assert disk(daemon, name).read_bytes() == b"old content\n"
    assert store_passive(raw, "STOR up/fresh.txt", b"fresh")[1] == OK
    assert disk(daemon, "up/fresh.txt").read_bytes() == b"fresh"
    # A write directory replaces.
    assert store_passive(raw, "STOR write/old.txt", b"replaced")[1] == OK
    assert disk(daemon, "write/old.txt").read_bytes() == b"replaced"
    # No leftovers of the replacement beside it.
    assert sorted(p.name for p in disk(daemon, "write").iterdir()) == ["old.txt"]
    # Neither right: refused before anything is opened.
    assert raw.command("STOR pub/x.txt") == b"550 pub/x.txt: Permission denied: this account has no write or upload right here.\r\n"
    assert not disk(daemon, "pub/x.txt").exists()


def test_stou_and_appe(daemon):
    raw = login(daemon)
    for name in ("write/old.txt", "up/old.txt"):
        assert raw.command(f"STOU {name}") == f"550 {name}: File exists.\r\n".encode()
        assert disk(daemon, name).read_bytes() == b"old content\n"
    assert store_passive(raw, "STOU up/unique.txt", b"u1")[1] == OK
    assert store_passive(raw, "STOU write/unique.txt", b"u2")[1] == OK
    assert disk(daemon, "up/unique.txt").read_bytes() == b"u1"
    assert raw.command("STOU pub/unique.txt") == b"550 pub/unique.txt: Permission denied: this account has no write or upload right here.\r\n"

    # APPE needs the write right; an upload-only directory refuses it.
    assert raw.command("APPE up/old.txt") == b"550 up/old.txt: Permission denied: this account has no write right here.\r\n"
    assert disk(daemon, "up/old.txt").read_bytes() == b"old content\n"
    assert store_passive(raw, "APPE write/old.txt", b"more\n")[1] == OK
    assert disk(daemon, "write/old.txt").read_bytes() == b"old content\nmore\n"
    assert store_passive(raw, "APPE write/created.txt", b"first")[1] == OK
    assert disk(daemon, "write/created.txt").read_bytes() == b"first"


def test_allo_reservation_ends_with_the_last_byte_received(daemon):
    raw = login(daemon)
    assert raw.command("ALLO 70000").startswith(b"200")
    assert store_passive(raw, "STOR write/allo.bin", b"z" * 700)[1] == OK
    assert disk(daemon, "write/allo.bin").read_bytes() == b"z" * 700
    # After a completed transfer the reservation is gone: a plain upload is its own size.
    assert store_passive(raw, "STOR write/after.bin", b"a")[1] == OK
    assert disk(daemon, "write/after.bin").stat().st_size == 1
    assert raw.command("ALLO 5000").startswith(b"200")
    assert store_passive(raw, "APPE write/old.txt", b"+")[1] == OK
    assert disk(daemon, "write/old.txt").read_bytes() == b"old content\n+"
    assert raw.command("ALLO 5000").startswith(b"200")
    assert store_passive(raw, "STOR write/old.txt", b"short")[1] == OK
    assert disk(daemon, "write/old.txt").read_bytes() == b"short"


# (command, reply) on one logged-in connection; nothing is opened for any of them.
REFUSALS = [
    ("RETR", b"501 Invalid syntax for RETR command.\r\n"),
    ("STOR", b"501 Invalid syntax for STOR command.\r\n"),
    ("STOU", b"501 Invalid syntax for STOU command.\r\n"),
    ("APPE", b"501 Invalid syntax for APPE command.\r\n"),
    ("RETR pub/missing.txt", b"550 pub/missing.txt: No such file or directory.\r\n"),
    ("RETR pub", b"550 pub: Not a plain file.\r\n"),
    ("RETR ../../../etc/passwd", b"550 ../../../etc/passwd: No such file or directory.\r\n"),  # in the root
    ("STOR /", b"550 /: Permission denied: this account has no write or upload right here.\r\n"),
    ("STOR write", b"550 write: Not a plain file.\r\n"),
    ("APPE write", b"550 write: Not a plain file.\r\n"),
    ("STOU write", b"550 write: Not a plain file.\r\n"),
]


def test_refusals(daemon):
    raw = login(daemon)
    for command, reply in REFUSALS:
        assert raw.command(command) == reply, command
    assert sorted(p.name for p in disk(daemon, "write").iterdir()) == ["old.txt"]


def test_port_is_open_before_login(daemon):
    raw = daemon.raw()
    port = raw.sock.getsockname()[1]
    assert raw.command(f"PORT 127,0,0,1,{port // 256},{port % 256}") == b"200 PORT command successful.\r\n"


def test_symbolic_link_out_of_the_root_is_not_followed(daemon, tmp_path):
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"secret")
    disk(daemon, "pub/link.txt").symlink_to(outside)
    disk(daemon, "write/link.txt").symlink_to(outside)
    raw = login(daemon)
    # Out of the root a link leads nowhere; in place of a file it is no plain file.
    assert retrieve_passive(raw, "pub/link.txt")[0] == b"550 pub/link.txt: No such file or directory.\r\n"
    assert raw.command("APPE write/link.txt") == b"550 write/link.txt: Not a plain file.\r\n"
    assert outside.read_bytes() == b"secret"
