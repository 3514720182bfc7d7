"""The profile in PostgreSQL: the store's semantics, the copy tool, and a daemon, velmpwd and
the database going away and coming back, all against a throw-away cluster."""
import ftplib
import subprocess
import time

import pytest

from conftest import binary, read_profile, wait_for, write_profile
from pg_cluster import pg_cluster  # noqa: F401  (fixture)

HASH_SECRET = "1e2t/54SMHA"   # "secret"
HASH_SESAME = "SKuAlnhh/hs"   # "sesame"


def copy(source, target, *extra):
    return subprocess.run([binary("velmcopy"), *extra, str(source), str(target)], capture_output=True,
                          timeout=60)


def velmpwd(profile, text, stdin):
    return subprocess.run([binary("velmpwd"), f"-I{profile}", f"-T{text}"], input=stdin, capture_output=True,
                          timeout=60)


def login(port, user, password, timeout=30):
    """The reply to PASS (or the error's text)."""
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=timeout)
    try:
        ftp.sendcmd(f"USER {user}")
        return ftp.sendcmd(f"PASS {password}")
    except ftplib.error_perm as error:
        return str(error)
    finally:
        ftp.close()


def test_store_semantics_match_the_file_store(pg_cluster):
    """The store's unit tests, run on the database (the same tests run on a file in unit_common)."""
    result = subprocess.run([binary("unit_common"), "--gtest_filter=Stores/ProfileBackend.*/postgres:ProfileDatabaseShared.*"],
                            env={"VELMORA_TEST_PG_URI": pg_cluster.uri, "PATH": "/usr/bin:/bin"},
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "SKIPPED" not in result.stdout, result.stdout
    assert "[  PASSED  ] 10 tests" in result.stdout, result.stdout
    # The table as administrators see it: insertion order kept by the identity column.
    assert pg_cluster.sql("SELECT column_name FROM information_schema.columns WHERE table_name = 'profile' "
                          "ORDER BY ordinal_position").split() == ["id", "app", "key", "value"]


def test_copy_moves_a_profile_file_into_the_database_and_back_byte_exact(pg_cluster, tmp_path):
    ini = tmp_path / "velmorad.ini"
    latin1 = "/c/caf\xe9"  # stored as the bytes a Latin-1 editor wrote
    write_profile(ini, {"Ubob": {"pass": HASH_SECRET, "users": "2", "rd": latin1},
                        "velmorad": {"ulThreadNum": "41"},
                        "Uamy": {"pass": "eml", "rd": "x" * 5000}})
    result = copy(ini, pg_cluster.uri)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (f"Copied 6 values of 3 applications from {ini} to {pg_cluster.uri}; "
                             "read back identical.\n").encode()
    assert pg_cluster.sql("SELECT app FROM profile GROUP BY app ORDER BY min(id)").split() == \
        ["Ubob", "velmorad", "Uamy"]
    # A second copy would mix two profiles: refused unless asked to replace.
    again = copy(ini, pg_cluster.uri)
    assert again.returncode == 1 and b"--replace" in again.stderr
    back = tmp_path / "back.ini"
    assert copy(pg_cluster.uri, back).returncode == 0
    assert read_profile(back) == read_profile(ini)
    assert copy(tmp_path / "no" / "such.ini", pg_cluster.uri, "--replace").returncode == 1
    # A database that cannot be reached is named without its password (nothing listens on 1).
    unreachable = copy("postgresql://velm:s3cret-pw@127.0.0.1:1/velmora", back)
    assert unreachable.returncode == 1
    assert b"postgresql://velm:***@127.0.0.1:1/velmora" in unreachable.stderr
    assert b"s3cret-pw" not in unreachable.stderr
    usage = subprocess.run([binary("velmcopy"), str(ini)], capture_output=True, timeout=30)
    assert usage.returncode == 2 and b"usage: velmcopy" in usage.stderr


def test_daemon_velmpwd_and_an_outage(pg_cluster, daemon_factory, tmp_path):
    ini = tmp_path / "seed.ini"
    write_profile(ini, {"Ubob": {"pass": HASH_SESAME, "rt": "", "rd": "/"}})
    assert copy(ini, pg_cluster.uri).returncode == 0
    d = daemon_factory(ini=pg_cluster.uri, args=["-c3r", "-t60"])
    assert login(d.port, "bob", "sesame").startswith("230")
    assert login(d.port, "bob", "wrong") == "530 Login failed."
    # The classic hash was upgraded in the database by the first login.
    d.wait_log("Password hash of bob upgraded to yescrypt")
    upgraded = pg_cluster.sql("SELECT value FROM profile WHERE app = 'Ubob' AND key = 'pass'").strip()
    assert upgraded.startswith("$y$")

    # A password changed with velmpwd on the database counts at the next login, no restart.
    changed = velmpwd(pg_cluster.uri, tmp_path / "TRUSERS.VLM", b"bob\nsecret\nsecret\n")
    assert changed.stdout.endswith(b"Password successfully changed\n"), changed.stdout
    stored = pg_cluster.sql("SELECT value FROM profile WHERE app = 'Ubob' AND key = 'pass'").strip()
    assert stored.startswith("$y$") and stored != upgraded
    assert login(d.port, "bob", "secret").startswith("230")
    assert login(d.port, "bob", "sesame") == "530 Login failed."

    # The database goes away: logins fail with the ordinary 530, quickly, and the log says why.
    pg_cluster.stop()
    started = time.monotonic()
    assert login(d.port, "bob", "secret") == "530 Login failed."
    assert time.monotonic() - started < 15
    log = d.wait_log("Profile database unavailable")
    assert "Profile database unavailable, login of bob refused: " in log
    refused = velmpwd(pg_cluster.uri, tmp_path / "TRUSERS.VLM", b"bob\nsesame\nsesame\n")
    assert refused.stdout.endswith(b"Couldn't change passwd\n")

    # ...and comes back: the same daemon serves again, with the pooled connections renewed.
    pg_cluster.start()
    assert wait_for(lambda: login(d.port, "bob", "secret").startswith("230"), timeout=30, step=0.5)
    assert d.proc.poll() is None

    # Serial numbers come from the database's counter: the daemon took a block of 32 there and
    # hands them out in order, through the outage too; its stop writes nothing back.
    serials = [int(line.partition(":")[0]) for line in d.log().splitlines() if ":Connection from Addr:" in line]
    assert serials == list(range(1, len(serials) + 1)) and len(serials) < 32
    assert pg_cluster.sql("SELECT value FROM profile WHERE app = 'velmorad' AND key = 'ulThreadNum'").strip() == "32"
    assert d.stop() == 0
    assert pg_cluster.sql("SELECT value FROM profile WHERE app = 'velmorad' AND key = 'ulThreadNum'").strip() == "32"


def test_a_table_that_is_not_a_profile_is_left_alone(pg_cluster, daemon_factory, tmp_path):
    pg_cluster.sql("CREATE TABLE profile (name text)")
    result = velmpwd(pg_cluster.uri, tmp_path / "TRUSERS.VLM", b"bob\nsecret\nsecret\n")
    assert result.stdout.endswith(b"Couldn't change passwd\n")
    d = daemon_factory(ini=pg_cluster.uri, args=["-c3r"])
    assert login(d.port, "bob", "secret") == "530 Login failed."
    assert "is not a profile" in d.wait_log("is not a profile")
    assert pg_cluster.sql("SELECT count(*) FROM profile").strip() == "0"


def test_copy_reports_a_target_that_reads_back_a_different_last_value(pg_cluster, tmp_path):
    ini = tmp_path / "velmorad.ini"
    write_profile(ini, {"Ubob": {"pass": HASH_SECRET, "rd": "/c"}, "Uzed": {"pass": HASH_SESAME, "rd": "/c/last"}})
    assert copy(ini, pg_cluster.uri).returncode == 0          # makes the table
    # The database now stores the very last value of the copy otherwise than it was written.
    pg_cluster.sql("CREATE FUNCTION bend() RETURNS trigger AS $$ BEGIN IF NEW.value = '/c/last' THEN "
                   "NEW.value := '/c/lost'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql")
    pg_cluster.sql("CREATE TRIGGER bend BEFORE INSERT OR UPDATE ON profile FOR EACH ROW EXECUTE FUNCTION bend()")
    result = copy(ini, pg_cluster.uri, "--replace")
    assert result.returncode == 1, result.stdout
    assert result.stderr == (f"velmcopy: {pg_cluster.uri} does not read back exactly what was "
                             "copied\n").encode()
    assert result.stdout == b""
    assert pg_cluster.sql("SELECT value FROM profile WHERE app = 'Uzed' AND key = 'rd'").strip() == "/c/lost"
