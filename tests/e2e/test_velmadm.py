"""velmadm, the command-line user administration: every sub-command against the profile and
the text user file, --json, passwords from a terminal and from standard input, and bad
input that must be refused with its own exit code while changing nothing."""
import json
import os
import pty
import select
import subprocess
import time
from pathlib import Path

import pytest

from conftest import binary, crypt_matches, read_profile, write_profile
from pg_cluster import pg_cluster  # noqa: F401  (fixture)
from test_velmpwd import read_until, reap

SECRET_HASH = "1e2t/54SMHA"  # the stored hash of "secret"


def velmadm(ini, text, *args, stdin=""):
    return subprocess.run([binary("velmadm"), f"-I{ini}", f"-T{text}", *args], input=stdin.encode(),
                          capture_output=True, timeout=30)


@pytest.fixture
def files(tmp_path):
    return tmp_path / "velmorad.ini", tmp_path / "TRUSERS.VLM"


def test_every_command_keeps_the_editors_keys_and_text_file(files):
    ini, text = files
    r = velmadm(ini, text, "--password-stdin", "add", "alice", "users=5", r"lm=c:\msg\hi.txt", "rt=/c/ftp/",
                "rd=/c/a::/c/b::", "wd^=/c/a/x", stdin="secret\n")
    assert r.returncode == 0, r.stderr
    # Keys in the editor's order; the list loses its trailing empty entries, keeps the inner one.
    stored = read_profile(ini)["Ualice"]["pass"]
    assert crypt_matches("secret", stored)
    assert list(read_profile(ini)["Ualice"].items()) == [
        ("pass", stored), ("users", "5"), ("lm", r"c:\msg\hi.txt"), ("rt", "/c/ftp"),
        ("rd", "/c/a::/c/b"), ("wd^", "/c/a/x")]
    assert text.read_bytes() == (b"user:alice:" + stored.encode() + b":5\r\nlm:c:\\msg\\hi.txt\r\n"
                                 b"rd:/c/a::/c/b\r\nwd^:/c/a/x\r\nrt:/c/ftp\r\n\r\n")

    assert velmadm(ini, text, "copy", "alice", "bob").returncode == 0
    assert velmadm(ini, text, "set", "bob", "pass=guest", "users=0", "lm=", "rt=/", "wd^=").returncode == 0
    # "/" is the whole machine: the one key written with an empty value.
    assert read_profile(ini)["Ubob"] == {"pass": "eml", "rt": "", "rd": "/c/a::/c/b"}
    assert velmadm(ini, text, "--password-stdin", "passwd", "bob", stdin="other\n").returncode == 0
    assert crypt_matches("other", read_profile(ini)["Ubob"]["pass"])

    shown = velmadm(ini, text, "show", "alice").stdout.decode()
    assert shown.splitlines() == ["pass=normal", "users=5", r"lm=c:\msg\hi.txt", "rt=/c/ftp", "rd=/c/a::/c/b",
                                  "rd^=", "wd=", "wd^=/c/a/x", "ud=", "ud^="]
    assert velmadm(ini, text, "list").stdout == b"alice\nbob\n"

    assert velmadm(ini, text, "delete", "alice").returncode == 0
    assert "Ualice" not in read_profile(ini)
    assert not text.read_bytes().startswith(b"user:alice:")
    text.unlink()
    assert velmadm(ini, text, "export").returncode == 0
    assert text.read_bytes().startswith(b"user:bob:")


def test_json_parses_and_names_every_key(files):
    ini, text = files
    write_profile(ini, {"Uzed": {"pass": "eml", "rd": "/c/pub"},
                        "Ualice": {"pass": SECRET_HASH, "users": "3", "ud": "/c/in::/c/up", "lm": "caf\xe9"},
                        "Ub\xfccher": {"rt": "/c/b"}})
    listed = json.loads(velmadm(ini, text, "--json", "list").stdout)
    assert [u["name"] for u in listed] == ["alice", "b\xfccher", "zed"]
    alice = listed[0]
    assert alice == {"name": "alice", "pass": "normal", "users": 3, "lm": "caf\xe9", "rt": None, "rd": [],
                     "rd^": [], "wd": [], "wd^": [], "ud": ["/c/in", "", "/c/up"], "ud^": [],
                     "qb": None, "qf": None, "ulr": None, "dlr": None}
    assert SECRET_HASH not in json.dumps(listed)
    zed = json.loads(velmadm(ini, text, "--json", "show", "zed").stdout)
    assert (zed["pass"], zed["rd"]) == ("guest", ["/c/pub"])


BAD_INPUT = [
    # (arguments, standard input, exit code, part of the message)
    (["set", "nobody", "rd=/c"], "", 1, 'no user "nobody"'),
    (["show", "nobody"], "", 1, 'no user "nobody"'),
    (["add", "alice", "pass=none", "rd=/c"], "", 1, 'user "alice" already exists'),
    (["copy", "alice", "alice"], "", 1, "already exists"),
    (["set", "alice", "rd=/c/" + "x" * 4093], "", 1, "longer than 4095 characters"),
    (["set", "alice", "rt=/srv/ftp"], "", 1, "no drive path"),
    (["set", "alice", "rd=/c/ok:pub"], "", 1, "no drive path"),
    (["set", "alice", "lm=msg.txt"], "", 1, "no drive path"),
    (["set", "alice", "users=1000"], "", 1, "users:"),
    (["set", "alice", "pass=hunter2"], "", 1, "passwd"),
    (["set", "alice", "id=x"], "", 1, "unknown key"),
    (["set", "alice", "rd=/c/new", "wd=nonsense"], "", 1, "no drive path"),  # the good one is not kept
    (["set", "alice", "pass=none", "users=0", "rt=", "rd="], "", 1, "use delete"),
    (["add", "", "pass=none"], "", 1, "empty"),
    (["add", "x" * 33, "pass=none"], "", 1, "longer than 32"),
    (["add", "a:b", "pass=none"], "", 1, 'cannot hold ":"'),  # the text file's separator
    (["add", "a\tb", "pass=none"], "", 1, "control characters"),
    (["copy", "alice", "x:y"], "", 1, 'cannot hold ":"'),
    (["--password-stdin", "add", "carol", "rd=/c"], "", 1, "no password"),
    (["--password-stdin", "passwd", "alice"], "\n", 1, "empty"),
    (["--password-stdin", "passwd", "alice"], "p" * 128 + "\n", 1, "longer than 127"),
    (["passwd", "alice"], "secret\n", 1, "no terminal"),
    (["set", "alice"], "", 2, "at least one"),
    (["frobnicate"], "", 2, "unknown command"),
    (["--verbose", "list"], "", 2, "unknown option"),
    (["delete"], "", 2, "wrong number"),
]


@pytest.mark.parametrize("args,stdin,code,message", BAD_INPUT)
def test_bad_input_is_refused_and_changes_nothing(files, args, stdin, code, message):
    ini, text = files
    write_profile(ini, {"Ualice": {"pass": SECRET_HASH, "rd": "/c/pub"}})
    text.write_bytes(b"as before\r\n")
    before = ini.read_bytes()
    r = velmadm(ini, text, *args, stdin=stdin)
    assert (r.returncode, message in r.stderr.decode("latin-1")) == (code, True), r.stderr
    assert ini.read_bytes() == before
    assert text.read_bytes() == b"as before\r\n"


def test_files_that_cannot_be_used_are_exit_code_3(tmp_path):
    broken = tmp_path / "broken.ini"
    broken.write_bytes(b"not a database at all" * 100)
    r = velmadm(broken, tmp_path / "t.vlm", "list")
    assert r.returncode == 3 and b"cannot open the profile" in r.stderr
    assert broken.read_bytes() == b"not a database at all" * 100

    # Only add makes a profile; a mistyped path elsewhere leaves nothing behind.
    missing = tmp_path / "missing.ini"
    r = velmadm(missing, tmp_path / "t.vlm", "list")
    assert r.returncode == 3 and b"there is no profile" in r.stderr and not missing.exists()

    # The text file on the profile itself would wipe every user.
    ini = tmp_path / "velmorad.ini"
    write_profile(ini, {"Ualice": {"pass": SECRET_HASH}})
    before = ini.read_bytes()
    r = velmadm(ini, ini, "set", "alice", "rd=/c")
    assert r.returncode == 3 and b"is a database" in r.stderr and ini.read_bytes() == before


def passwd_on_terminal(ini, text, password, verification):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(binary("velmadm"), [binary("velmadm"), f"-I{ini}", f"-T{text}", "passwd", "alice"])
    screen = read_until(fd, b"Password: ")
    os.write(fd, password + b"\r")
    screen += read_until(fd, b"Verify  : ")
    os.write(fd, verification + b"\r")
    screen += read_until(fd, b"zz-never", timeout=1)
    return screen, reap(pid, fd)


def test_terminal_password_typed_twice(files):
    ini, text = files
    write_profile(ini, {"Ualice": {"pass": "eml", "rd": "/c/pub"}})
    screen, code = passwd_on_terminal(ini, text, b"secret", b"secreT")
    assert code == 1 and b"different" in screen and b"secret" not in screen
    assert read_profile(ini)["Ualice"]["pass"] == "eml"
    assert not text.exists()

    screen, code = passwd_on_terminal(ini, text, b"secret", b"secret")
    assert code == 0 and b"******" in screen and b"secret" not in screen
    assert crypt_matches("secret", read_profile(ini)["Ualice"]["pass"])


def test_a_user_made_with_velmadm_logs_in(daemon_factory, tmp_path):
    d = daemon_factory()
    (d.root / "c" / "home").mkdir()
    (d.root / "c" / "home" / "hello.txt").write_bytes(b"hello\n")
    r = velmadm(d.ini, tmp_path / "t.vlm", "--password-stdin", "add", "alice", "rt=/c/home", "rd=/c/home",
                stdin="secret\n")
    assert r.returncode == 0, r.stderr
    ftp = d.connect()
    ftp.login("alice", "secret")
    got = []
    ftp.retrbinary("RETR hello.txt", got.append)
    assert b"".join(got) == b"hello\n"


def test_the_same_commands_work_on_a_database_profile(pg_cluster, tmp_path):
    """velmadm opens whatever the profile store opens: here the farm's PostgreSQL database."""
    uri, text = pg_cluster.uri, tmp_path / "TRUSERS.VLM"
    r = velmadm(uri, text, "--password-stdin", "add", "alice", "users=5", "rt=/c/ftp/", "rd=/c/a::", stdin="secret\n")
    assert r.returncode == 0, r.stderr
    assert velmadm(uri, text, "copy", "alice", "bob").returncode == 0
    assert velmadm(uri, text, "set", "bob", "users=2").returncode == 0
    assert velmadm(uri, text, "list").stdout == b"alice\nbob\n"
    assert json.loads(velmadm(uri, text, "--json", "show", "bob").stdout)["users"] == 2
    # The rows are the editor's keys in its order, in the database itself.
    rows = pg_cluster.sql("SELECT key || '=' || value FROM profile WHERE app = 'Ualice' ORDER BY id").split()
    stored = rows[0].removeprefix("pass=")
    assert crypt_matches("secret", stored)
    assert rows == [f"pass={stored}", "users=5", "rt=/c/ftp", "rd=/c/a"]
    assert velmadm(uri, text, "add", "bob").returncode != 0  # a duplicate is refused here too
    assert velmadm(uri, text, "delete", "alice").returncode == 0
    assert pg_cluster.sql("SELECT count(*) FROM profile WHERE app = 'Ualice'").split() == ["0"]
    assert text.read_bytes().startswith(b"user:bob:" + stored.encode())


def test_a_user_whose_stored_hash_is_empty_is_not_saved_open(files):
    ini, text = files
    # Saved as it is, an empty hash would become no "pass" key at all: a user without password.
    write_profile(ini, {"Ubob": {"pass": "", "rd": "/c/pub"}})
    before = ini.read_bytes()
    r = velmadm(ini, text, "set", "bob", "users=5")
    assert r.returncode == 1 and b"the stored password is empty" in r.stderr, r.stderr
    assert ini.read_bytes() == before


def test_list_sorts_as_the_editor_does(files):
    """Case-blind and locale-aware: an accented letter beside its plain one, not after "z"."""
    ini, text = files
    write_profile(ini, {f"U{name}": {"pass": "eml"} for name in ["zed", "\xc9mile", "alice", "Bob", "emma", "bob"]})
    assert velmadm(ini, text, "list").stdout.decode() == "alice\nBob\nbob\n\xc9mile\nemma\nzed\n"


def passwd_racing(profile, text, change):
    """velmadm passwd reads the user, and while the password is typed `change` runs."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(binary("velmadm"), [binary("velmadm"), f"-I{profile}", f"-T{text}", "passwd", "alice"])
    screen = read_until(fd, b"Password: ")
    changed = change()
    os.write(fd, b"secret\r")
    screen += read_until(fd, b"Verify  : ")
    os.write(fd, b"secret\r")
    screen += read_until(fd, b"zz-never", timeout=1)
    return changed, screen.decode("latin-1"), reap(pid, fd)


@pytest.mark.parametrize("change,message", [
    (["set", "alice", "users=9", "wd=/c/w"], 'user "alice" was changed by another program meanwhile (users, wd)'),
    (["delete", "alice"], 'user "alice" was deleted by another program meanwhile'),
])
def test_a_change_made_meanwhile_is_never_overwritten(files, change, message):
    ini, text = files
    write_profile(ini, {"Ualice": {"pass": "eml", "rd": "/c/pub"}})
    changed, screen, code = passwd_racing(ini, text, lambda: velmadm(ini, text, *change))
    assert changed.returncode == 0, changed.stderr
    assert code == 1 and message in screen, screen
    after = read_profile(ini).get("Ualice")
    assert after == (None if change[0] == "delete" else {"pass": "eml", "rd": "/c/pub", "users": "9", "wd": "/c/w"})


def test_the_same_race_on_a_database_profile(pg_cluster, tmp_path):
    """Another node's velmadm changes the user in the shared database while passwd waits."""
    uri, text = pg_cluster.uri, tmp_path / "TRUSERS.VLM"
    assert velmadm(uri, text, "add", "alice", "pass=guest", "rd=/c/pub").returncode == 0
    changed, screen, code = passwd_racing(uri, text, lambda: velmadm(uri, text, "set", "alice", "users=9"))
    assert changed.returncode == 0, changed.stderr
    assert code == 1 and 'was changed by another program meanwhile (users)' in screen, screen
    rows = pg_cluster.sql("SELECT key || '=' || value FROM profile WHERE app = 'Ualice' ORDER BY id").split()
    assert rows == ["pass=eml", "rd=/c/pub", "users=9"]
    # Unraced, the same command goes through.
    assert velmadm(uri, text, "--password-stdin", "passwd", "alice", stdin="secret\n").returncode == 0


def test_a_list_read_cut_is_saved_cut_only_with_force(files):
    ini, text = files
    long_list = ":".join(f"/c/d{i:04}" for i in range(700))[:5000]
    write_profile(ini, {"Ualice": {"pass": "eml", "rd": long_list}})
    before = ini.read_bytes()
    for command in (["set", "alice", "users=3"], ["copy", "alice", "bob"]):
        r = velmadm(ini, text, *command)
        assert r.returncode == 1, r.stderr
        assert b"rd: the stored list holds 5000 characters" in r.stderr and b"cut off the last 905" in r.stderr
        assert ini.read_bytes() == before and not text.exists()
    # Replacing the list loses nothing of it; --force saves it cut.
    assert velmadm(ini, text, "set", "alice", "rd=/c/new").returncode == 0
    assert read_profile(ini)["Ualice"]["rd"] == "/c/new"
    write_profile(ini, {"Ualice": {"pass": "eml", "rd": long_list}})
    assert velmadm(ini, text, "--force", "set", "alice", "users=3").returncode == 0
    # The cut list as the editor would save it: its trailing empty entry dropped.
    assert read_profile(ini)["Ualice"] == {"pass": "eml", "rd": long_list[:4095].rstrip(":"), "users": "3"}


def test_options_may_follow_the_command_and_the_environment_names_the_files(tmp_path):
    ini, text = tmp_path / "p.ini", tmp_path / "T.VLM"
    env = dict(os.environ, VELMORAD_PROFILE=str(ini), VELMORAD_TEXTFILE=str(text))
    run = lambda *args, stdin=b"": subprocess.run([binary("velmadm"), *args], input=stdin, capture_output=True,
                                                  env=env, cwd=tmp_path, timeout=30)
    assert run("add", "alice", "rd=/c/pub", "--password-stdin", stdin=b"secret\n").returncode == 0
    assert json.loads(run("list", "--json").stdout)[0]["name"] == "alice"
    assert json.loads(run("show", "alice", "--json").stdout)["rd"] == ["/c/pub"]
    assert b"alice" in text.read_bytes()
    # An option after the command still names the files; "--" lets a name begin with "-".
    other = tmp_path / "other.ini"
    assert run("add", f"-I{other}", "--", "-bob", "pass=none", "rd=/c").returncode == 0
    assert list(read_profile(other)) == ["U-bob"]
    assert run("list", "--verbose").returncode == 2


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may write in /usr/bin, the case the refusal is for")
def test_no_profile_or_text_file_is_made_in_a_directory_of_programs(tmp_path):
    ini, text = Path("/usr/bin/velmora-test-profile.ini"), Path("/usr/bin/VELMORA-TEST.VLM")
    r = velmadm(ini, tmp_path / "T.VLM", "--password-stdin", "add", "alice", stdin="secret\n")
    assert r.returncode == 3 and b"a directory of programs" in r.stderr
    r = velmadm(tmp_path / "p.ini", text, "--password-stdin", "add", "alice", stdin="secret\n")
    assert r.returncode == 3 and b"a directory of programs" in r.stderr
    assert not ini.exists() and not text.exists() and not (tmp_path / "p.ini").exists()


@pytest.mark.skipif(os.geteuid() != 0, reason="root making a file in another user's directory")
def test_files_root_makes_in_the_daemons_directory_belong_to_its_owner(tmp_path):
    """`sudo velmadm add` in /var/lib/velmorad: the daemon's user must still read its profile."""
    state = tmp_path / "state"
    state.mkdir()
    os.chown(state, 4242, 4343)
    r = velmadm(state / "velmorad.ini", state / "TRUSERS.VLM", "--password-stdin", "add", "alice", stdin="secret\n")
    assert r.returncode == 0, r.stderr
    for name in ("velmorad.ini", "TRUSERS.VLM"):
        info = (state / name).stat()
        assert (info.st_uid, info.st_gid, info.st_mode & 0o777) == (4242, 4343, 0o600), name
    # A file that was there keeps its owner.
    kept = state / "KEPT.VLM"
    kept.write_bytes(b"old\r\n")
    assert velmadm(state / "velmorad.ini", kept, "delete", "alice").returncode == 0
    assert kept.stat().st_uid == 0 and b"old" not in kept.read_bytes()
