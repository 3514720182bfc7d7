"""What an operator meets: --help and --version of every program, the daemon's start and stop
lines and its warning about a profile without users, a close request with nothing running,
the modern greeting and 550 texts beside the unchanged classic ones, TLS errors in words, and
a renewed certificate loaded on SIGHUP."""
import os
import re
import signal
import socket
import ssl
import subprocess
from pathlib import Path

import pytest

from conftest import BIN, VERSION, start_warnings, wait_for
from tls_support import client_context, make_certificate, start_tls, tls_login
from transfer_support import TREE_USERS, store_passive

REPO = Path(__file__).resolve().parents[2]
PROGRAMS = ["velmorad", "velmadm", "velmpwd", "velmcopy", "velmconf"]


@pytest.mark.parametrize("program", PROGRAMS)
def test_every_program_answers_help_and_version_on_standard_output(program, tmp_path):
    path = BIN / program
    if not path.exists():
        pytest.skip(f"{program} is not built here (a build without the Qt editor)")
    # No display: velmconf must answer without one. The files it names are the defaults.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["VELMORAD_PROFILE"] = str(tmp_path / "p.ini")
    version = subprocess.run([str(path), "--version"], capture_output=True, text=True, env=env, cwd=tmp_path,
                             timeout=30)
    assert (version.returncode, version.stdout, version.stderr) == (
        0, f"{program} (Velmora FTP) {VERSION}\n", "")
    usage = subprocess.run([str(path), "--help"], capture_output=True, text=True, env=env, cwd=tmp_path, timeout=30)
    assert usage.returncode == 0 and usage.stderr == ""
    assert usage.stdout.startswith(f"usage: {program} ")
    if program not in ("velmcopy",):
        assert str(tmp_path / "p.ini") in usage.stdout  # VELMORAD_PROFILE names the default profile
    assert list(tmp_path.iterdir()) == []  # answered without touching a file


def test_quit_request_without_a_running_instance_creates_nothing(tmp_path):
    bin_copy = tmp_path / "bin"
    bin_copy.mkdir()
    (bin_copy / "velmorad").symlink_to(BIN / "velmorad")
    cases = {
        "named run directory": {"VELMORAD_RUNDIR": str(tmp_path / "run")},
        "private fallback": {"TMPDIR": str(tmp_path / "tmp")},
    }
    (tmp_path / "run").mkdir()
    (tmp_path / "tmp").mkdir()
    for case, variables in cases.items():
        env = {k: v for k, v in os.environ.items() if k not in ("VELMORAD_RUNDIR", "XDG_RUNTIME_DIR", "TMPDIR")}
        env.update(variables)
        r = subprocess.run([str(bin_copy / "velmorad"), "-q"], capture_output=True, text=True, env=env,
                           cwd=tmp_path, timeout=30)
        where = variables.get("VELMORAD_RUNDIR") or f"{tmp_path}/tmp/velmorad-{os.geteuid()}"
        assert (r.returncode, r.stderr) == (1, f"velmorad: no velmorad is running in {where}\n"), case
    # No lock file, no private run directory, no profile or log beside the executable.
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["bin", "run", "tmp", "velmorad"]


def test_quit_request_under_classic_keeps_its_old_meaning(daemon_factory):
    # The classic dialect has no "nothing to close": -q on a first start starts a daemon.
    d = daemon_factory(args=["-q", "--classic"])
    assert d.proc.poll() is None
    assert d.stop() == 0


def test_start_lines_name_each_listener_tls_and_the_profiles_users(daemon_factory, tmp_path):
    d = start_tls(daemon_factory, make_certificate(tmp_path / "tls"), implicit=True,
                  args=["--listen=127.0.0.1", "--listen=::1"])
    assert d.stop() == 0
    count = len(TREE_USERS) + 1  # and the password user of start_tls
    lines = [line for line in d.stderr().splitlines() if line.startswith(("listening", "stopped"))]
    assert lines == [
        f"listening on 127.0.0.1:{d.port} (IPv4), TLS optional, profile {d.ini} with {count} users",
        f"listening on [::1]:{d.port} (IPv6), TLS optional, profile {d.ini} with {count} users",
        f"listening on 127.0.0.1:{d.implicit_port} (IPv4), implicit TLS, profile {d.ini} with {count} users",
        f"listening on [::1]:{d.implicit_port} (IPv6), implicit TLS, profile {d.ini} with {count} users",
        "stopped: SIGTERM",
    ]
    # The command log has the same lines.
    for line in lines:
        assert line + "\r\n" in d.log()

    users = {name: {"rt": "/c", "rd": "/c"} for name in ("ann", "bob", "cy")}
    plain = daemon_factory(users=users)
    raw = plain.raw()
    raw.command("QUIT")
    os.kill(plain.pid, signal.SIGINT)
    assert plain.wait_exit() == 0
    assert plain.stderr().splitlines() == [
        *start_warnings(),   # as root without --user, said before the daemon listens
        f"listening on [::]:{plain.port} (IPv4 and IPv6), no TLS, profile {plain.ini} with 3 users",
        "stopped: SIGINT"]


def test_classic_command_log_keeps_its_own_lines(daemon_factory):
    d = daemon_factory(users={"u": {"rt": "/c"}}, args=["--classic"])
    d.raw().command("QUIT")
    d.wait_log("1:Connection closed")
    assert d.stop() == 0
    assert "listening on" not in d.log() and "stopped" not in d.log()
    assert d.stderr().splitlines()[len(start_warnings())].startswith("listening on [::]:")  # the operator still sees it


@pytest.mark.parametrize("users, problem", [
    (None, "the profile {ini} does not exist: no user can log in (velmadm add makes one)"),
    ({}, "the profile {ini} holds no user: no one can log in"),
])
def test_profile_without_users_warns_and_strict_start_refuses(daemon_factory, users, problem):
    profile = {"velmorad": {"ulThreadNum": "7"}} if users == {} else None
    d = daemon_factory(users=users, profile=profile)
    warning = "Warning: " + problem.format(ini=d.ini)
    assert wait_for(lambda: warning in d.stderr())
    assert warning + "\r\n" in d.log()
    d.stop()

    strict = daemon_factory(users=users, profile=profile, args=["--strict-start"], wait=False,
                            ini=d.ini if users == {} else d.root / "strict.ini")
    assert strict.wait_exit() == 1
    assert strict.stderr() == "Not started (--strict-start): " + problem.format(ini=strict.ini) + "\n"
    assert not (strict.rundir / "velmorad.sock").exists() and not strict.port_file.exists()
    if users is None:
        assert not Path(strict.ini).exists()  # a mistyped profile is not made either


def test_a_user_in_the_profile_needs_no_warning(daemon_factory):
    d = daemon_factory(users={"u": {"rt": "/c"}}, args=["--strict-start"])
    d.raw().command("QUIT")
    assert d.stop() == 0
    assert [line for line in d.stderr().splitlines() if line.startswith("Warning")] == start_warnings()


def test_greeting_names_the_product_and_version(daemon_factory):
    host = socket.gethostname()[:49]
    modern = daemon_factory()
    assert modern.raw().greeting == f"220 {host} FTP server (Velmora FTP {VERSION}) ready.\r\n".encode()
    classic = daemon_factory(args=["--classic"])
    assert classic.raw().greeting == f"220 {host} FTP server (IBM OS/2 Velmora's FTPdaemon v1.8) ready.\r\n".encode()


def test_greeting_option_replaces_the_product_line(daemon_factory):
    d = daemon_factory(args=["--greeting=Files of example.org"])
    assert d.raw().greeting == b"220 Files of example.org\r\n"
    # SECURITY: a control byte would end the reply early and forge the next one.
    for text in ["two\r\n220 lines", "tab\there", ""]:
        refused = daemon_factory(args=[f"--greeting={text}"], wait=False)
        assert refused.wait_exit() == 2
        assert "--greeting needs a text of 1 to 200 printable characters" in refused.stderr()
    with_classic = daemon_factory(args=["--greeting=x", "--classic"], wait=False)
    assert with_classic.wait_exit() == 2
    assert with_classic.stderr() == "velmorad: --classic keeps its own greeting: leave out --greeting\n"


RIGHTS = {"u": {"rt": "/c", "rd": "/c/pub:/c/up/.x", "wd": "/c/own", "ud": "/c/up"}}


# (command, modern reply, classic reply); files: pub/there.txt, up/taken.txt, own/mine.txt
FILE_REPLIES = [
    ("RETR pub/missing.txt", "550 pub/missing.txt: No such file or directory.", "550 File not accessible."),
    ("RETR own/mine.txt", "550 own/mine.txt: Permission denied: this account has no read right here.",
     "550 File not accessible."),
    ("RETR pub", "550 pub: Not a plain file.", "550 File not accessible."),
    ("SIZE pub/missing.txt", "550 pub/missing.txt: No such file or directory.", "550 pub/missing.txt:not a plain file."),
    ("SIZE pub", "550 pub: Not a plain file.", "550 pub:not a plain file."),
    ("MDTM gone.txt", "550 gone.txt: No such file or directory.", "550 gone.txt:not a plain file."),
    ("DELE pub/there.txt", "550 pub/there.txt: Permission denied: this account has no write right here.",
     "550 File access denied."),
    ("DELE own/missing.txt", "550 own/missing.txt: No such file or directory.", "550 File access denied."),
    ("RNFR own/missing.txt", "550 own/missing.txt: No such file or directory.", "550 File not accessible."),
    ("RNFR pub/there.txt", "550 pub/there.txt: Permission denied: this account has no write right here.",
     "550 File not accessible."),
]


def file_tree(d):
    c = d.root / "c"
    for name in ("pub", "up", "own"):
        (c / name).mkdir(exist_ok=True)
    (c / "pub" / "there.txt").write_bytes(b"x")
    (c / "up" / "taken.txt").write_bytes(b"x")
    (c / "own" / "mine.txt").write_bytes(b"x")


@pytest.mark.parametrize("classic", [False, True], ids=["modern", "classic"])
def test_refused_file_commands_say_why_in_the_modern_dialect_only(daemon_factory, classic):
    d = daemon_factory(users=RIGHTS, args=["--classic"] if classic else [])
    file_tree(d)
    raw = d.raw()
    assert raw.command("USER u").startswith(b"230")  # a user without a password
    for command, modern, old in FILE_REPLIES:
        assert raw.command(command).decode() == (old if classic else modern) + "\r\n", command
    raw.command("TYPE I")
    uploads = [("STOR up/taken.txt", "550 up/taken.txt: File exists; this account may not replace files.",
                "550 Could not create file."),
               ("STOR pub/new.txt", "550 pub/new.txt: Permission denied: this account has no write or upload "
                "right here.", "550 Directory not accessible."),
               ("APPE up/taken.txt", "550 up/taken.txt: Permission denied: this account has no write right here.",
                "550 File not accessible.")]
    for command, modern, old in uploads:
        assert store_passive(raw, command, b"new")[0].decode() == (old if classic else modern) + "\r\n", command
    assert (d.root / "c" / "up" / "taken.txt").read_bytes() == b"x"


def test_tls_errors_are_named_in_words(daemon_factory, tmp_path):
    d = daemon_factory(args=[f"--tls-cert={tmp_path / 'missing.pem'}"], wait=False)
    assert d.wait_exit() == 1
    assert d.stderr() == (f"velmorad: cannot load the TLS certificate {tmp_path / 'missing.pem'}: "
                          "No such file or directory\n")


def serial_seen(port):
    """The serial number of the certificate a new AUTH TLS session gets, in hexadecimal."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        reader = sock.makefile("rb")
        assert reader.readline().startswith(b"220")
        sock.sendall(b"AUTH TLS\r\n")
        assert reader.readline().startswith(b"234")
        with client_context().wrap_socket(sock, server_hostname="localhost") as tls:
            der = tls.getpeercert(binary_form=True)
    text = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-serial"], input=der,
                          capture_output=True, check=True).stdout.decode()
    return text.strip().split("=", 1)[1].upper()


def test_sighup_loads_a_renewed_certificate_for_new_sessions(daemon_factory, tmp_path):
    cert, key = make_certificate(tmp_path / "live")
    d = start_tls(daemon_factory, (cert, key))
    first = serial_seen(d.port)
    before = tls_login(d)  # a session made under the old certificate

    renewed = make_certificate(tmp_path / "renewed")
    assert serial_seen(d.port) == first
    # A broken renewal (the new certificate with the old key) changes nothing.
    cert.write_bytes(renewed[0].read_bytes())
    os.kill(d.pid, signal.SIGHUP)
    assert wait_for(lambda: "TLS certificate not reloaded" in d.stderr())
    assert "does not belong to the certificate" in d.stderr()
    assert serial_seen(d.port) == first

    key.write_bytes(renewed[1].read_bytes())
    os.kill(d.pid, signal.SIGHUP)
    assert wait_for(lambda: "TLS certificate reloaded" in d.log())
    second = serial_seen(d.port)
    assert second != first and f"(serial {second})" in d.log()
    # The earlier session goes on under its own certificate: its data connections resume it.
    assert before.nlst() == sorted(before.nlst())
    before.quit()
    after = tls_login(d)
    after.nlst()
    after.quit()


def test_certificate_from_systemd_credentials(daemon_factory, tmp_path):
    """The shipped drop-in, as systemd runs it: the files copied into $CREDENTIALS_DIRECTORY
    (mode 0400, the service's user) and the ${CREDENTIALS_DIRECTORY} of ExecStart expanded."""
    dropin = (REPO / "dist" / "systemd" / "tls-credentials.conf").read_text().splitlines()
    loads = dict(line.split("=", 1)[1].split(":", 1) for line in dropin if line.startswith("LoadCredential="))
    assert set(loads) == {"cert", "key"} and all(p.startswith("/etc/letsencrypt/") for p in loads.values())
    exec_lines = [line.split("=", 1)[1] for line in dropin if line.startswith("ExecStart=")]
    assert exec_lines[0] == ""  # clears the unit's own ExecStart before replacing it
    unit = (REPO / "debian" / "velmorad.service").read_text()
    original = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    tls = [arg for arg in exec_lines[1].split() if arg.startswith("--tls")]
    assert exec_lines[1].split() == [arg for arg in original.split() if arg != "$VELMORAD_OPTIONS"] + tls + [
        "$VELMORAD_OPTIONS"]  # the unit's line with the TLS options, nothing else changed

    credentials = tmp_path / "credentials"
    credentials.mkdir()
    made = make_certificate(tmp_path / "letsencrypt")
    for name, source in zip(("cert", "key"), made):
        (credentials / name).write_bytes(source.read_bytes())
        # systemd grants the service's user read access with an ACL, whose mask shows as
        # the group's bits: the key's mode then reads 0440.
        os.chmod(credentials / name, 0o440)
    args = [arg.replace("${CREDENTIALS_DIRECTORY}", str(credentials)) for arg in tls]
    # The same mode anywhere else is a key others may read: refused.
    os.chmod(made[1], 0o440)
    elsewhere = daemon_factory(args=[f"--tls-cert={made[0]}", f"--tls-key={made[1]}"], wait=False,
                               env={"CREDENTIALS_DIRECTORY": str(credentials)})
    assert elsewhere.wait_exit() == 1 and "can be read by others" in elsewhere.stderr()
    d = daemon_factory(users={"u": {"rt": "/c", "rd": "/c"}}, args=args,
                       env={"CREDENTIALS_DIRECTORY": str(credentials)})
    assert wait_for(lambda: "TLS required" in d.stderr())
    ftp = tls_login(d, user="u")
    assert ftp.nlst() == []
    ftp.quit()
