"""velmpwd driven as an administrator would: through a pseudo-terminal and through a pipe."""
import os
import pty
import select
import subprocess
import termios
import time

import pytest

from conftest import binary, crypt_matches, read_profile, wait_for, write_profile

HASH_SESAME = "SKuAlnhh/hs"


@pytest.fixture
def setup(tmp_path):
    ini = tmp_path / "velmorad.ini"
    text = tmp_path / "TRUSERS.VLM"
    write_profile(ini, {
        "Ubob": {"pass": HASH_SESAME, "users": "2", "rt": "/c/home/bob", "rd": "/c/home/bob"},
        "Uguest": {"pass": "eml"},
    })
    return ini, text


def run_piped(ini, text, stdin, *extra):
    args = [binary("velmpwd"), f"-I{ini}", f"-T{text}", *extra]
    return subprocess.run(args, input=stdin, capture_output=True, timeout=30)


def test_piped_change_writes_hash_and_text_file_without_root(setup):
    ini, text = setup
    result = run_piped(ini, text, b"bob\nsecret\nsecret\n")
    assert result.returncode == 0
    assert result.stdout == (f"Using INI file :{ini}\nUsing text file:{text}\n"
                             "User name   : New Password: \nVerify      : \n"
                             "Password successfully changed\n").encode()
    stored = read_profile(ini)["Ubob"]["pass"]
    assert crypt_matches("secret", stored)
    assert text.read_bytes() == (f"user:bob:{stored}:2\r\nrd:/c/home/bob\r\n\r\n"
                                 "user:guest:eml:\r\n\r\n").encode()


@pytest.mark.parametrize("stdin, users_after, expected_line", [
    # An empty password removes "pass": the user then logs in with any password.
    (b"bob\n\n\n", {"Ubob": None}, b"Password successfully changed\n"),
    # A guest entry becomes a normal password entry.
    (b"guest\nsesame\nsesame\n", {"Uguest": "sesame"}, b"Password successfully changed\n"),
    # Blanks around the name are part of it; CR LF line ends are not.
    (b"bob \nsecret\r\nsecret\r\n", {"Ubob": HASH_SESAME}, b"Couldn't change passwd\n"),
])
def test_piped_cases(setup, stdin, users_after, expected_line):
    ini, text = setup
    result = run_piped(ini, text, stdin)
    # A change that did not happen is a failure, whatever the reason.
    assert result.returncode == (0 if expected_line == b"Password successfully changed\n" else 1)
    assert result.stdout.endswith(expected_line)
    profile = read_profile(ini)
    for app, password in users_after.items():
        stored = profile[app].get("pass")
        # Unchanged, absent, or a new hash of the password named.
        assert stored == password or crypt_matches(password, stored)


@pytest.mark.parametrize("stdin", [b"", b"bob\n", b"bob\nsecret\n"])
def test_input_that_ends_early_changes_nothing(setup, stdin):
    # Read as empty answers, "bob\n" alone would remove bob's password.
    ini, text = setup
    before = ini.read_bytes()
    result = run_piped(ini, text, stdin)
    assert result.returncode == 1
    assert result.stdout.endswith(b"\nInput ended early. Nothing was changed.\n")
    assert ini.read_bytes() == before
    assert not text.exists()


def test_long_password_counts_whole(setup):
    ini, text = setup
    run_piped(ini, text, b"bob\nsecret12345\nsecret12345\n")
    stored = read_profile(ini)["Ubob"]["pass"]
    assert crypt_matches("secret12345", stored)
    assert not crypt_matches("secret12", stored) and not crypt_matches("secret12XYZ", stored)


def test_different_passwords_write_nothing(setup):
    ini, text = setup
    before = ini.read_bytes()
    result = run_piped(ini, text, b"bob\nsecret\nsecreT\n")
    assert result.returncode == 1
    assert result.stdout.endswith(b"Verify      : Passwords are different.\n")
    assert ini.read_bytes() == before
    assert not text.exists()


def test_unknown_user_still_rewrites_text_file(setup):
    ini, text = setup
    text.write_bytes(b"stale")
    result = run_piped(ini, text, b"nobody\nx\nx\n")
    assert result.returncode == 1
    assert result.stdout.endswith(b"Couldn't change passwd\n")
    assert b"user:bob:" in text.read_bytes()
    assert "Unobody" not in read_profile(ini)


def test_leftmost_option_wins(tmp_path):
    a, b = tmp_path / "a.ini", tmp_path / "b.ini"
    write_profile(a, {"Ux": {"users": "1"}})
    write_profile(b, {"Ux": {"users": "1"}})
    args = [binary("velmpwd"), f"-I{a}", f"-i{b}", f"-T{tmp_path / 'a.txt'}", f"-t{tmp_path / 'b.txt'}", "junk", "-x"]
    result = subprocess.run(args, input=b"x\npw\npw\n", capture_output=True, timeout=30)
    assert result.stdout.startswith(f"Using INI file :{a}\nUsing text file:{tmp_path / 'a.txt'}\n".encode())
    assert "pass" in read_profile(a)["Ux"] and "pass" not in read_profile(b)["Ux"]


def test_default_paths_are_next_to_the_program(tmp_path):
    link = tmp_path / "velmpwd"
    link.symlink_to(binary("velmpwd"))
    write_profile(tmp_path / "velmorad.ini", {"Ux": {"users": "1"}})
    result = subprocess.run([str(link)], input=b"x\npw\npw\n", capture_output=True, timeout=30, cwd="/")
    assert result.stdout.startswith(f"Using INI file :{tmp_path}/velmorad.ini\n".encode())
    assert (tmp_path / "TRUSERS.VLM").read_bytes() == b"user:x:" + b"" + read_profile(tmp_path / "velmorad.ini")["Ux"]["pass"].encode() + b":1\r\n\r\n"


def test_bad_input_gets_clear_answers_and_loses_nothing(setup, tmp_path):
    ini, text = setup
    before = ini.read_bytes()
    for stdin in (b"b" * 128 + b"\npw\npw\n", b"bob\n" + b"p" * 128 + b"\n" + b"p" * 128 + b"\n"):
        result = run_piped(ini, text, stdin)
        assert result.returncode == 1
        assert b"Input too long: at most 127 characters." in result.stdout
        assert ini.read_bytes() == before
    # 127 characters are fine.
    result = run_piped(ini, text, b"bob\n" + b"p" * 127 + b"\n" + b"p" * 127 + b"\n")
    assert result.stdout.endswith(b"Password successfully changed\n")

    # A text file that cannot be written: the password still changes, the failure is said.
    result = run_piped(ini, tmp_path / "no" / "dir" / "T.VLM", b"bob\nsecret\nsecret\n")
    assert result.returncode == 0
    assert b"Password successfully changed\n" in result.stdout
    assert b"Couldn't write text file" in result.stderr
    # A profile in a directory that does not exist, and one that is no profile at all.
    junk = tmp_path / "junk.ini"
    junk.write_bytes(b"this is not a database\n" * 10)
    for profile in (tmp_path / "missing" / "p.ini", junk):
        result = run_piped(profile, text, b"bob\nsecret\nsecret\n")
        assert result.returncode == 1
        assert result.stdout.endswith(b"Couldn't change passwd\n")
    assert junk.read_bytes() == b"this is not a database\n" * 10
    assert not (tmp_path / "missing").exists()


def read_until(fd, marker, timeout=10.0):
    """Reads from the pty until marker appears; bounded by timeout."""
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def run_on_terminal(ini, text, name, password, verification, type_ahead=False):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(binary("velmpwd"), [binary("velmpwd"), f"-I{ini}", f"-T{text}"])
    if type_ahead:
        # A fast typist (or a paste) sends everything before the prompts appear.
        os.write(fd, name + b"\r" + password + b"\r" + verification + b"\r")
    screen = read_until(fd, b"User name   : ")
    if type_ahead:
        screen += read_until(fd, b"zz-never", timeout=3)
        return screen, reap(pid, fd)
    os.write(fd, name + b"\r")
    screen += read_until(fd, b"New Password: ")
    # Echo must be off by the time the prompt shows, or keys typed at once would be echoed.
    assert not termios.tcgetattr(fd)[3] & termios.ECHO
    for key in password:  # one key at a time, as a person types
        os.write(fd, bytes([key]))
        time.sleep(0.005)
    os.write(fd, b"\r")
    screen += read_until(fd, b"Verify      : ")
    os.write(fd, verification + b"\r")
    screen += read_until(fd, b"\n", timeout=5) + read_until(fd, b"zz-never", timeout=1)
    return screen, reap(pid, fd)


def reap(pid, fd, timeout=10.0):
    """Exit code of the child; a child still running after the timeout is killed and fails the test."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            os.close(fd)
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(fd)
    pytest.fail("velmpwd did not end")


def test_terminal_shows_stars_and_never_the_password(setup):
    ini, text = setup
    screen, code = run_on_terminal(ini, text, b"bob", b"secret", b"secret")
    assert code == 0
    assert b"secret" not in screen
    assert b"New Password: ******" in screen
    assert b"Verify      : ******" in screen
    assert b"Password successfully changed" in screen
    assert crypt_matches("secret", read_profile(ini)["Ubob"]["pass"])


def test_terminal_backspace_is_part_of_the_password(setup):
    ini, text = setup
    screen, code = run_on_terminal(ini, text, b"bob", b"secrex\x7ft", b"secrex\x7ft")
    assert code == 0
    assert b"********" in screen
    assert crypt_matches(b"secrex\x7ft", read_profile(ini)["Ubob"]["pass"])
    screen, code = run_on_terminal(ini, text, b"bob", b"secret", b"secreT")
    assert code == 1
    assert b"Passwords are different." in screen


def test_terminal_keeps_keys_typed_ahead(setup):
    ini, text = setup
    screen, code = run_on_terminal(ini, text, b"bob", b"secret", b"secret", type_ahead=True)
    assert code == 0, screen
    assert b"Password successfully changed" in screen
    assert crypt_matches("secret", read_profile(ini)["Ubob"]["pass"])
