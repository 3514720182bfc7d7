"""Logins: whole login sessions (connect, greeting, USER, PASS, QUIT) on velmorad and vsftpd.

velmorad serves a password user stored as velmadm stores it (yescrypt), once with its login
cache (the hash is paid once) and once started with --no-login-cache (every PASS pays the
hash), and a guest; vsftpd serves anonymous logins and, when BENCH_PAM_USER and
BENCH_PAM_PASS name a local account (and BENCH_PAM_SERVICE its PAM service, default
"ftpbench"), that account through PAM with the system's own hash. For each: sessions one
after another (latency percentiles) and the same number of sessions from several client
threads at once (sessions per second). Without the cache fewer sessions run one after
another (NOCACHE_SEQUENTIAL), as each costs a whole hash. Everything runs on loopback; every
loop is bounded in count and time.

Usage: bench_login.py <bin dir> [sessions] [threads]
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from benchlib import write_profile, free_port, percentile, wait_listening, read_reply, stop

SESSIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
THREADS = int(sys.argv[3]) if len(sys.argv) > 3 else 8
REPLY_TIMEOUT = 10
NOCACHE_SEQUENTIAL = 100


def session(port, user, password):
    """One login session; the seconds it took."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        read_reply(s)
        s.sendall(f"USER {user}\r\n".encode())
        if not read_reply(s).startswith(b"331"):
            raise RuntimeError("USER refused")
        s.sendall(f"PASS {password}\r\n".encode())
        reply = read_reply(s)
        if b"230 " not in reply:
            raise RuntimeError(f"PASS refused: {reply!r}")
        s.sendall(b"QUIT\r\n")
        read_reply(s)
    return time.perf_counter() - started


def measure(port, user, password, sequential_count=SESSIONS):
    for _ in range(20):  # warm-up: the first USER loads the entry
        session(port, user, password)
    sequential = [session(port, user, password) for _ in range(sequential_count)]
    per_thread = SESSIONS // THREADS
    errors = []

    def worker():
        try:
            for _ in range(per_thread):
                session(port, user, password)
        except Exception as e:  # reported below, never hangs the run
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    elapsed = time.perf_counter() - started
    if errors or any(t.is_alive() for t in threads):
        raise RuntimeError(f"parallel sessions failed: {errors[:1]}")
    return {"p50": percentile(sequential, 50) * 1000, "p99": percentile(sequential, 99) * 1000,
            "seq_rate": len(sequential) / sum(sequential), "par_rate": per_thread * THREADS / elapsed}


def velmorad_profile(bin_dir, work):
    """A profile with the password user as velmadm stores it (yescrypt) and a guest."""
    ini = work / "velmorad.ini"
    write_profile(ini, [("Uanonymous", "pass", "eml"), ("Uanonymous", "rt", "/c"), ("Uanonymous", "rd", "/c")])
    subprocess.run([str(Path(bin_dir) / "velmadm"), f"-I{ini}", f"-T{work / 'TRUSERS.VLM'}", "--password-stdin",
                    "add", "bench", "rt=/c", "rd=/c"], input=b"secret\n", check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    return ini


def run_velmorad(bin_dir, work, ini, cache):
    port = free_port()
    run = work / f"velm-run-{cache}"
    run.mkdir()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run), VELMORAD_DRIVES=f"c={work}")
    args = [str(Path(bin_dir) / "velmorad"), f"-p{port}", "-o", f"-I{ini}",
            f"-C{work / 'ftpCmd.log'}", "-u", f"-U{work / 'ftpUser.log'}", "-c0", "-t600"]
    if not cache:
        args.append("--no-login-cache")
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("velmorad did not start")
        if not cache:
            return [("velmorad yescrypt, no cache", measure(port, "bench", "secret", NOCACHE_SEQUENTIAL))]
        return [("velmorad yescrypt, cache", measure(port, "bench", "secret")),
                ("velmorad guest", measure(port, "ftp", "me@example.org"))]
    finally:
        stop(proc)


def has_account(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def run_vsftpd(work, local_user=None, local_password=None):
    """vsftpd with anonymous logins, or with local logins through PAM for `local_user`."""
    exe = os.environ.get("VSFTPD_BIN") or shutil.which("vsftpd") or "/usr/sbin/vsftpd"
    if not os.path.exists(exe):
        print("vsftpd is not installed (make bench installs it); skipped")
        return []
    if not local_user and not has_account("ftp"):
        print("vsftpd's anonymous logins need the system account ftp (Debian's package makes it); skipped")
        return []
    Path("/var/run/vsftpd/empty").mkdir(parents=True, exist_ok=True)
    anon = work / "anon"
    anon.mkdir(exist_ok=True)
    port = free_port()
    conf = work / f"vsftpd-{port}.conf"
    logins = ["anonymous_enable=YES", "local_enable=NO", "no_anon_password=NO", f"anon_root={anon}"]
    if local_user:
        logins = ["anonymous_enable=NO", "local_enable=YES",
                  f"pam_service_name={os.environ.get('BENCH_PAM_SERVICE', 'ftpbench')}"]
    conf.write_text("\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", *logins, "max_clients=0", "max_per_ip=0", "isolate=NO", "isolate_network=NO",
        "seccomp_sandbox=NO", "xferlog_enable=NO", "secure_chroot_dir=/var/run/vsftpd/empty", ""]))
    proc = subprocess.Popen([exe, str(conf)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("vsftpd did not start")
        if local_user:
            return [("vsftpd PAM local user", measure(port, local_user, local_password, NOCACHE_SEQUENTIAL))]
        return [("vsftpd anonymous", measure(port, "anonymous", "me@example.org"))]
    finally:
        stop(proc)


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    print(f"{SESSIONS} login sessions (connect, USER, PASS, QUIT) one after another, then "
          f"{SESSIONS // THREADS * THREADS} from {THREADS} threads, on loopback")
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        ini = velmorad_profile(bin_dir, work)
        results += run_velmorad(bin_dir, work, ini, cache=True)
        results += run_velmorad(bin_dir, work, ini, cache=False)
        vs = run_vsftpd(work)
        results += vs
        if os.environ.get("BENCH_PAM_USER"):
            results += run_vsftpd(work, os.environ["BENCH_PAM_USER"], os.environ.get("BENCH_PAM_PASS", ""))
    print(f"{'server':30} {'p50 ms':>7} {'p99 ms':>7} {'seq/s':>7} {'parallel/s':>11}")
    for name, r in results:
        print(f"{name:30} {r['p50']:7.3f} {r['p99']:7.3f} {r['seq_rate']:7.0f} {r['par_rate']:11.0f}")


if __name__ == "__main__":
    main()
