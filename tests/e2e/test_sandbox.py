"""Confinement: the system-call filter of the serving process (on in every thread, forbidden
calls planted by the test builds end the process and are named), --user (no root, no
capabilities, still serving), the modes of the files the daemon makes (--umask), and the
packaged unit's exposure in systemd-analyze."""
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import EXPECT_SANDBOX, proc_status, seccomp_state, wait_for, write_profile
from daemon import Daemon
from transfer_support import USER, disk, login, retrieve_passive, start, store_passive

OK = b"226 Transfer complete.\r\n"
REPO = Path(__file__).resolve().parents[2]

# Planted call -> the system call the kernel sees (x86-64 numbers), each harmless when it
# goes through.
PLANTED = {
    "execve": 59,
    "fork": 56,            # glibc's fork is clone without CLONE_THREAD
    "ptrace": 101,
    "mount": 165,
    "unshare": 272,
    "socket-packet": 41,   # socket(AF_PACKET, ...): a family the daemon never uses
    "bpf": 321,
    "personality": 135,
    "setuid": 117,         # setresuid: the identity is fixed once serving
}
X86_64 = os.uname().machine == "x86_64"
AUDIT_TRIES = 3


def status_fields(pid):
    return {key: value.split() for key, value in proc_status(pid).items()}


def kernel_log():
    """The kernel's log when this process may read it (the audit records of seccomp land
    there when no audit daemon takes them), else None."""
    try:
        out = subprocess.run(["dmesg"], capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return out.stdout if out.returncode == 0 else None


def audit_record(pid, number, timeout=5.0):
    """The kernel's seccomp record (type=1326) of `pid` for call `number`, or None when the
    kernel log cannot be read here."""
    if kernel_log() is None:
        return None
    pattern = re.compile(rf"type=1326 .*\bpid={pid}\b.*\bsyscall={number}\b")
    found = []
    wait_for(lambda: found.extend(pattern.findall(kernel_log() or "")) or bool(found), timeout, 0.2)
    return found[0] if found else ""


def planted(daemon_factory, mode, calls, **options):
    d = daemon_factory(users={"u": {"rt": "/c"}}, args=[f"--sandbox={mode}"],
                       env={"VELMORAD_TEST_FORBIDDEN_CALL": ",".join(calls)}, **options)
    return d


# --- the filter -----------------------------------------------------------------------------

@pytest.mark.parametrize("mode, expected", [("on", 2), ("log", 2), ("off", 0)])
def test_filter_holds_every_thread_and_serving_goes_on(daemon_factory, mode, expected):
    d = start(daemon_factory, args=[f"--sandbox={mode}"])
    raw = login(d)
    # Threads made after the filter (this connection's, a data transfer's) inherit it; those
    # made before it (signals, listeners, reports) were given it at once.
    assert store_passive(raw, "STOR write/x", b"data" * 1000)[1] == OK
    assert retrieve_passive(raw, "write/x")[1] == b"data" * 1000
    tasks = os.listdir(f"/proc/{d.pid}/task")
    assert len(tasks) >= 4
    assert {seccomp_state(f"{d.pid}/task/{tid}") for tid in tasks} == {(expected, 1 if expected else 0)}
    assert d.stop() == 0


@pytest.mark.skipif(not X86_64, reason="the planted calls' numbers are x86-64's")
@pytest.mark.parametrize("call", sorted(PLANTED))
def test_forbidden_call_ends_the_process_and_the_kernel_names_it(daemon_factory, call):
    # The kernel prints at most ten audit records in five seconds and drops the rest, which
    # parallel tests planting calls can exceed: a missing record is tried again, a few times.
    for _ in range(AUDIT_TRIES):
        d = planted(daemon_factory, "on", [call])
        d.expect_sigsys = True
        # The call is made in the new connection's own thread, after start-up is over.
        raw = d.raw(read_greeting=False)
        assert raw.closed_by_peer()
        assert d.wait_exit() == -signal.SIGSYS, f"not ended by the filter (a build without test hooks?): {d.stderr()}"
        record = audit_record(d.pid, PLANTED[call])
        if record != "":  # found, or None: the kernel log is closed to this test
            break
    assert record is None or record, f"no audit record of syscall {PLANTED[call]} in {AUDIT_TRIES} tries"


def test_planted_calls_are_harmless_without_the_filter(daemon_factory):
    # The same calls with the filter off: each is made and fails or changes nothing, so the
    # ends above are the filter's doing.
    d = planted(daemon_factory, "off", sorted(PLANTED))
    raw = d.raw()
    assert raw.greeting.startswith(b"220")
    assert raw.command("USER u").startswith(b"230")
    assert d.stop() == 0


def test_a_lookup_that_reads_the_routing_table_is_allowed(daemon_factory):
    # getaddrinfo with AI_ADDRCONFIG opens a routing netlink socket, as glibc does to order
    # the addresses of a PostgreSQL host given by name.
    d = planted(daemon_factory, "on", ["resolve"])
    assert d.raw().greeting.startswith(b"220")
    assert d.stop() == 0


@pytest.mark.skipif(not X86_64, reason="the planted call's number is x86-64's")
def test_trap_mode_names_the_call_in_the_command_log(daemon_factory):
    d = planted(daemon_factory, "trap", ["execve"])
    d.expect_sigsys = True
    d.raw(read_greeting=False).closed_by_peer()
    assert d.wait_exit() == -signal.SIGSYS
    line = "velmorad: forbidden system call execve (59); the process ends"
    assert line + "\r\n" in d.log()
    assert line + "\n" in d.stderr()


@pytest.mark.skipif(not X86_64, reason="the planted call's number is x86-64's")
def test_log_mode_lets_the_call_through_and_the_kernel_names_it(daemon_factory):
    for _ in range(AUDIT_TRIES):  # as above: a record the kernel's rate limit dropped is tried again
        d = planted(daemon_factory, "log", ["fork"])
        raw = d.raw()
        assert raw.greeting.startswith(b"220")
        record = audit_record(d.pid, PLANTED["fork"])
        assert d.stop() == 0
        if record != "":
            break
    assert record is None or record, f"the log mode left no audit record in {AUDIT_TRIES} tries"


# --- --user ---------------------------------------------------------------------------------

def nobody():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user nobody here")


@pytest.fixture
def nobody_tree():
    """A tree the account nobody may use, outside pytest's directory (which only root may
    enter): the daemon's logs, run directory, profile and served drive all belong to it."""
    if os.geteuid() != 0:
        pytest.skip("--user needs a start as root")
    account = nobody()
    top = Path(tempfile.mkdtemp(prefix="velmora-user-"))
    top.chmod(0o755)
    yield top, account
    shutil.rmtree(top, ignore_errors=True)


def give_to(path, account):
    for place in [path, *path.rglob("*")]:
        os.chown(place, account.pw_uid, account.pw_gid)


def test_user_option_serves_without_root_or_capabilities(nobody_tree):
    top, account = nobody_tree
    hook = top / "hook.sh"
    hook.write_text("#!/bin/sh\nid -u > \"$VELMORA_HOST_PATH.uid\"\n")
    hook.chmod(0o755)
    root = top / "d"
    (root / "run").mkdir(parents=True)
    (root / "c" / "write").mkdir(parents=True)
    write_profile(root / "velmorad.ini", {"U" + USER: {"rt": "/c", "rd": "/c", "wd": "/c/write"}})
    give_to(root, account)
    (root / "run").chmod(0o700)
    d = Daemon(root, args=["--user=nobody", "-f", f"--on-event=upload:{hook}"])
    try:
        for tid in os.listdir(f"/proc/{d.pid}/task"):
            fields = status_fields(f"{d.pid}/task/{tid}")
            assert fields["Uid"] == [str(account.pw_uid)] * 4 and fields["Gid"] == [str(account.pw_gid)] * 4
            for name in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"):
                assert int(fields[name][0], 16) == 0, (tid, name, fields[name])
            assert fields["NoNewPrivs"] == ["1"]
        assert "Warning: serving as root" not in d.stderr()
        raw = login(d)
        assert store_passive(raw, "STOR write/up.txt", b"payload")[1] == OK
        assert retrieve_passive(raw, "write/up.txt")[1] == b"payload"
        uploaded = disk(d, "write/up.txt")
        assert (uploaded.stat().st_uid, stat.S_IMODE(uploaded.stat().st_mode)) == (account.pw_uid, 0o644)
        # The event helper gave root up with the daemon: its programs run as the account.
        assert wait_for(lambda: Path(f"{uploaded}.uid").exists())
        assert wait_for(lambda: Path(f"{uploaded}.uid").read_text().strip() == str(account.pw_uid))
        # Logs reopened on SIGHUP are made by the account, with the logs' fixed mode.
        d.command_log.rename(root / "ftpCmd.log.1")
        os.kill(d.pid, signal.SIGHUP)
        assert wait_for(d.command_log.exists)
        assert (d.command_log.stat().st_uid, stat.S_IMODE(d.command_log.stat().st_mode)) == (account.pw_uid, 0o640)
        raw.command("QUIT")
        # Root's second start with the same --user trusts the account's request socket.
        assert d.run_second(["-q", "--user=nobody"]) == 0
        assert d.wait_exit() == 0
    finally:
        d.stop()


def test_user_option_needs_a_run_directory_of_the_account(nobody_tree):
    top, account = nobody_tree
    root = top / "d"
    (root / "run").mkdir(parents=True)   # root's, closed to nobody
    (root / "run").chmod(0o700)
    d = Daemon(root, users={"u": {"rt": "/c"}}, args=["--user=nobody"], wait=False)
    try:
        assert d.wait_exit() == 1
        assert d.stderr() == f"Not started: the run directory {root / 'run'} is not writable for nobody\n"
    finally:
        d.stop()


def test_user_option_refuses_an_unknown_account_and_a_start_that_is_not_roots(daemon_factory):
    d = daemon_factory(args=["--user=velmora-no-such-user"], wait=False)
    assert d.wait_exit() == 2
    assert d.stderr() == "velmorad: option --user: there is no user velmora-no-such-user\n"
    if os.geteuid() == 0:
        return
    other = daemon_factory(args=["--user=root"], wait=False)
    assert other.wait_exit() == 2
    assert other.stderr() == "velmorad: option --user=root needs a start as root\n"


# --- file modes -----------------------------------------------------------------------------

@pytest.mark.parametrize("starter_umask", [0o000, 0o077])
@pytest.mark.parametrize("option, file_mode, dir_mode", [
    ([], 0o644, 0o755),
    (["--umask=027"], 0o640, 0o750),
    (["--umask=002"], 0o664, 0o775),
])
def test_served_tree_takes_umask_and_own_files_keep_fixed_modes(daemon_factory, tmp_path, starter_umask,
                                                               option, file_mode, dir_mode):
    metrics = tmp_path / f"metrics-{starter_umask}.prom"
    d = start(daemon_factory, args=[*option, "-u", f"--metrics-file={metrics}"], umask=starter_umask)
    raw = login(d)
    assert store_passive(raw, "STOR write/new", b"x")[1] == OK
    assert raw.command("MKD write/sub").startswith(b"257")
    raw.command("QUIT")
    assert wait_for(metrics.exists)

    def mode(path):
        return stat.S_IMODE(path.stat().st_mode)

    assert (mode(disk(d, "write/new")), mode(disk(d, "write/sub"))) == (file_mode, dir_mode)
    own = {d.command_log: 0o640, d.transfer_log: 0o640, d.port_file: 0o644, d.status_file: 0o644,
           metrics: 0o644, d.rundir / "velmorad.lock": 0o600}
    assert {path.name: mode(path) for path in own} == {path.name: m for path, m in own.items()}
    assert d.stop() == 0


# --- the packaged unit ----------------------------------------------------------------------

def test_packaged_unit_exposure_is_at_most_2():
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        pytest.skip("systemd-analyze is not installed (Debian's systemd package has it)")
    out = subprocess.run([analyze, "security", "--offline=true", "--no-pager", str(REPO / "debian/velmorad.service")],
                         capture_output=True, text=True, timeout=120)
    found = re.search(r"Overall exposure level for velmorad\.service: (\d+\.\d+)", out.stdout)
    assert found, out.stdout + out.stderr
    assert float(found.group(1)) <= 2.0, out.stdout
