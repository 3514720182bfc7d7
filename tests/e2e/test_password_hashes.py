"""Password hashes as the programs store and check them: yescrypt for every new password,
classic DES texts of old profiles verified and upgraded at the first login, the profile's
"hash=des" for sites that keep the classic hash, and files that hold hashes created for
their owner alone."""
import stat
import subprocess
import time

from conftest import binary, read_profile, wait_for, write_profile

# "Longpassword1" as the classic hash stores it: only "Longpass" counts.
CLASSIC_LONG = "thx2cuPSrUg"
UPGRADED = "Password hash of bob upgraded to yescrypt"


def velmadm(ini, text, *args, stdin="", umask=None):
    return subprocess.run([binary("velmadm"), f"-I{ini}", f"-T{text}", *args], input=stdin.encode(),
                          capture_output=True, timeout=60, umask=-1 if umask is None else umask)


def velmpwd(ini, text, stdin, umask=None):
    return subprocess.run([binary("velmpwd"), f"-I{ini}", f"-T{text}"], input=stdin, capture_output=True,
                          timeout=60, umask=-1 if umask is None else umask)


def login(daemon, user, password):
    raw = daemon.raw()
    raw.command(f"USER {user}")
    reply = raw.command(b"PASS " + password.encode())
    raw.command("QUIT")
    raw.close()
    return reply


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_classic_entry_is_upgraded_at_the_first_login_and_the_next_login_uses_the_new_hash(daemon_factory):
    d = daemon_factory(users={"bob": {"pass": CLASSIC_LONG, "rt": "/c"}}, args=["-c1"])
    # The classic hash: the 9th and later characters do not count. A wrong password upgrades nothing.
    assert login(d, "bob", "Wrong-password").startswith(b"530 ")
    assert read_profile(d.ini)["Ubob"]["pass"] == CLASSIC_LONG
    assert login(d, "bob", "Longpassword1").startswith(b"230 ")
    assert wait_for(lambda: UPGRADED in d.log())
    stored = read_profile(d.ini)["Ubob"]["pass"]
    assert stored.startswith("$y$")
    # From now on the whole password counts, in this daemon and in any started later.
    assert login(d, "bob", "LongpassWRONG").startswith(b"530 ")
    assert login(d, "bob", "Longpassword1").startswith(b"230 ")
    d.stop()
    again = daemon_factory(ini=d.ini, args=["-c1"])
    assert login(again, "bob", "Longpassword1").startswith(b"230 ")
    assert login(again, "bob", "Longpass").startswith(b"530 ")
    assert read_profile(d.ini)["Ubob"]["pass"] == stored
    assert d.log().count(UPGRADED) == 1 and UPGRADED not in again.log()


def test_hash_des_keeps_every_writer_and_the_daemon_on_the_classic_hash(daemon_factory, tmp_path):
    ini, text = tmp_path / "velmorad.ini", tmp_path / "TRUSERS.VLM"
    write_profile(ini, {"Ubob": {"pass": CLASSIC_LONG, "rt": "/c"}, "Ucarol": {"users": "1"}})
    assert velmadm(ini, text, "hash").stdout == b"yescrypt\n"
    assert velmadm(ini, text, "set-hash", "des").returncode == 0
    assert velmadm(ini, text, "hash").stdout == b"des\n"
    assert read_profile(ini)["velmorad"]["hash"] == "des"
    assert velmadm(ini, text, "set-hash", "md5").returncode == 1

    assert velmadm(ini, text, "--password-stdin", "add", "alice", "rt=/c", stdin="secret\n").returncode == 0
    assert velmpwd(ini, text, b"carol\nsecret\nsecret\n").returncode == 0
    profile = read_profile(ini)
    assert profile["Ualice"]["pass"] == profile["Ucarol"]["pass"] == "1e2t/54SMHA"

    d = daemon_factory(ini=ini, args=["-c1"])
    assert login(d, "bob", "Longpassword1").startswith(b"230 ")
    assert login(d, "bob", "LongpassANYTHING").startswith(b"230 ")
    assert read_profile(ini)["Ubob"]["pass"] == CLASSIC_LONG
    assert "upgraded" not in d.log()


def test_writers_store_yescrypt_with_a_salt_per_password_that_the_daemon_accepts(daemon_factory, tmp_path):
    ini, text = tmp_path / "velmorad.ini", tmp_path / "TRUSERS.VLM"
    write_profile(ini, {"Ucarol": {"rt": "/c"}})
    password = "pässwörd über 8 Zeichen"
    for user in ("alice", "bob"):
        assert velmadm(ini, text, "--password-stdin", "add", user, "rt=/c", stdin=password + "\n").returncode == 0
    assert velmpwd(ini, text, f"carol\n{password}\n{password}\n".encode()).returncode == 0
    profile = read_profile(ini)
    hashes = [profile[f"U{user}"]["pass"] for user in ("alice", "bob", "carol")]
    assert all(h.startswith("$y$") for h in hashes) and len(set(hashes)) == 3
    assert f"user:carol:{hashes[2]}:".encode() in text.read_bytes()

    d = daemon_factory(ini=ini, args=["-c1"])
    for user in ("alice", "bob", "carol"):
        raw = d.raw()
        raw.command(f"USER {user}")
        assert raw.command(b"PASS " + password.encode()).startswith(b"230 "), user
        raw.close()
    assert login(d, "alice", "pässwörd über 8 Zeichen!").startswith(b"530 ")
    assert "upgraded" not in d.log()


def test_every_program_creates_the_files_that_hold_hashes_for_their_owner_alone(daemon_factory, tmp_path):
    # With no umask at all, what a program creates shows the mode it asked for.
    ini, text = tmp_path / "velmorad.ini", tmp_path / "TRUSERS.VLM"
    assert velmadm(ini, text, "--password-stdin", "add", "alice", "rt=/c", stdin="secret\n", umask=0).returncode == 0
    assert (mode(ini), mode(text)) == (0o600, 0o600)
    text.unlink()
    assert velmpwd(ini, text, b"alice\nsecret\nsecret\n", umask=0).returncode == 0
    assert mode(text) == 0o600
    # The daemon creates a missing profile for its serial counter.
    d = daemon_factory(umask=0)
    d.stop()
    assert d.ini.exists() and mode(d.ini) == 0o600
    # A file that is there keeps the mode its administrator gave it.
    text.chmod(0o644)
    assert velmadm(ini, text, "export", umask=0).returncode == 0
    assert mode(text) == 0o644


def test_daemon_warns_once_at_start_when_others_may_read_the_profile(daemon_factory, tmp_path):
    quiet = daemon_factory(users={"bob": {"rt": "/c"}})
    readable = tmp_path / "readable.ini"
    write_profile(readable, {"Ubob": {"rt": "/c"}})
    readable.chmod(0o644)
    loud = daemon_factory(ini=readable)
    assert login(loud, "bob", "x").startswith(b"230 ")
    warning = f"the profile {readable} can be read by other users (mode 0644)"
    assert loud.stderr().count(warning) == 1
    assert loud.log().count(warning) == 1
    assert mode(readable) == 0o644
    assert "can be read by other users" not in quiet.stderr() + quiet.log()


def test_many_slow_checks_at_once_never_hold_up_other_clients(daemon_factory, tmp_path):
    ini, text = tmp_path / "velmorad.ini", tmp_path / "TRUSERS.VLM"
    write_profile(ini, {"Uopen": {"rt": "/c"}})
    assert velmadm(ini, text, "--password-stdin", "add", "slow", "rt=/c", stdin="slow-password\n").returncode == 0
    # Without the cache every one of these logins computes its yescrypt hash.
    d = daemon_factory(ini=ini, args=["--no-login-cache"])
    busy = 12
    waiting = []
    for _ in range(busy):
        raw = d.raw()
        assert raw.command("USER slow").startswith(b"331 ")
        waiting.append(raw)
    other = d.raw()
    assert other.command("USER open").startswith(b"230 ")
    probe = d.raw()
    started = time.monotonic()
    for raw in waiting:
        raw.send("PASS slow-password\r\n")
    # While the hashes run, another client's commands (NOOP, and USER, which takes the user
    # table's lock) are answered at once, not after a hash.
    other_times = []
    for _ in range(5):
        for client, command, code in ((other, "NOOP", b"200"), (probe, "USER nobody", b"331")):
            sent = time.monotonic()
            assert client.command(command)[:3] == code
            other_times.append(time.monotonic() - sent)
    pass_times = []
    for raw in waiting:
        assert raw.reply().startswith(b"230 ")
        pass_times.append(time.monotonic() - started)
    # Held behind the hashes, the ten commands would take about as long as all the logins.
    assert sum(other_times) < max(pass_times) / 2, (other_times, pass_times)
