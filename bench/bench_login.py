"""Logins: whole login sessions (connect, greeting, USER, PASS, QUIT) on velmorad and vsftpd.

velmorad serves a password user (DES crypt at every PASS, the user table shared by all
sessions) and a guest; vsftpd serves anonymous logins (it has no password users without
PAM and system accounts). For each: sessions one after another (latency percentiles) and
the same number of sessions from several client threads at once (sessions per second).
Everything runs on loopback; every loop is bounded in count and time.

Usage: bench_login.py <bin dir> [sessions] [threads]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from benchlib import write_profile, free_port, wait_listening, read_reply, stop

SESSIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
THREADS = int(sys.argv[3]) if len(sys.argv) > 3 else 8
REPLY_TIMEOUT = 10
HASH_SECRET = "1e2t/54SMHA"  # "secret" under the fixed salt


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


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def measure(port, user, password):
    for _ in range(20):  # warm-up: the first USER loads the entry
        session(port, user, password)
    sequential = [session(port, user, password) for _ in range(SESSIONS)]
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
        t.join(120)
    elapsed = time.perf_counter() - started
    if errors or any(t.is_alive() for t in threads):
        raise RuntimeError(f"parallel sessions failed: {errors[:1]}")
    return {"p50": percentile(sequential, 50) * 1000, "p99": percentile(sequential, 99) * 1000,
            "seq_rate": len(sequential) / sum(sequential), "par_rate": per_thread * THREADS / elapsed}


def run_velmorad(bin_dir, work):
    ini = work / "velmorad.ini"
    write_profile(ini, [("Ubench", "pass", HASH_SECRET), ("Ubench", "rt", "/c"), ("Ubench", "rd", "/c"),
                        ("Uanonymous", "pass", "eml"), ("Uanonymous", "rt", "/c"), ("Uanonymous", "rd", "/c")])
    port = free_port()
    run = work / "velm-run"
    run.mkdir()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run), VELMORAD_DRIVES=f"c={work}")
    args = [str(Path(bin_dir) / "velmorad"), f"-p{port}", "-o", f"-I{ini}",
            f"-C{work / 'ftpCmd.log'}", "-u", f"-U{work / 'ftpUser.log'}", "-c0", "-t600"]
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("velmorad did not start")
        return [("velmorad password", measure(port, "bench", "secret")),
                ("velmorad guest", measure(port, "ftp", "me@example.org"))]
    finally:
        stop(proc)


def run_vsftpd(work):
    exe = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
    if not os.path.exists(exe):
        return []
    Path("/var/run/vsftpd/empty").mkdir(parents=True, exist_ok=True)
    anon = work / "anon"
    anon.mkdir()
    port = free_port()
    conf = work / "vsftpd.conf"
    conf.write_text("\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=YES", "local_enable=NO", "no_anon_password=NO",
        f"anon_root={anon}", "max_clients=0", "max_per_ip=0", "isolate=NO", "isolate_network=NO",
        "seccomp_sandbox=NO", "xferlog_enable=NO", "secure_chroot_dir=/var/run/vsftpd/empty", ""]))
    proc = subprocess.Popen([exe, str(conf)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("vsftpd did not start")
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
        results += run_velmorad(bin_dir, work)
        vs = run_vsftpd(work)
        if not vs:
            print("vsftpd is not installed (make bench installs it); velmorad alone")
        results += vs
    print(f"{'server':18} {'p50 ms':>7} {'p99 ms':>7} {'seq/s':>7} {'parallel/s':>11}")
    for name, r in results:
        print(f"{name:18} {r['p50']:7.3f} {r['p99']:7.3f} {r['seq_rate']:7.0f} {r['par_rate']:11.0f}")


if __name__ == "__main__":
    main()
