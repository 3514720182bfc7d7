"""The system-call filter's cost: the same daemon with --sandbox=on and --sandbox=off, side by
side in one run (the two alternate, several runs each), on what every client does: NOOP round
trips, logins (connect, greeting, USER, PASS, QUIT: a new thread per client) and small-file
transfers (PASV and RETR, PASV and STOR of 4 KiB). Each run's figure is the median of its
samples; the table gives the median over the runs of each mode. Loopback only, bounded loops.

Usage: bench_sandbox.py <bin dir> [runs]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import free_port, read_reply, stop, wait_listening, write_profile

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
NOOPS = 2000
LOGINS = 200
TRANSFERS = 300
SMALL = os.urandom(4096)
PASSWORD_HASH = "1e2t/54SMHA"   # "secret" under the daemon's fixed salt


def command(sock, line):
    sock.sendall(line.encode() + b"\r\n")
    return read_reply(sock)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    read_reply(s)
    return s


def login(port):
    s = connect(port)
    command(s, "USER bench")
    assert command(s, "PASS secret").startswith(b"230")
    return s


def passive(sock):
    reply = command(sock, "PASV").decode()
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


def finish(sock, first):
    """The transfer's final reply: it may have come in one segment with the 150."""
    last = first[:-2].rsplit(b"\r\n", 1)[-1]
    return last if last.startswith(b"226") else read_reply(sock)


def timed(samples, action):
    t0 = time.perf_counter_ns()
    action()
    samples.append((time.perf_counter_ns() - t0) / 1000)


def server_cpu_ns(pid):
    """CPU time of the daemon's live threads (schedstat, nanoseconds): unlike wall time it
    hardly depends on what else the machine runs."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError):
            pass
    return total


def measure(port, pid):
    """Median microseconds per NOOP, login, 4 KiB download and 4 KiB upload, then the
    daemon's CPU microseconds per NOOP and per download-and-upload pair (threads that live
    through the phase: the session's)."""
    noops, logins, downloads, uploads = [], [], [], []
    s = login(port)
    cpu = server_cpu_ns(pid)
    for _ in range(NOOPS):
        timed(noops, lambda: command(s, "NOOP"))
    noop_cpu = (server_cpu_ns(pid) - cpu) / NOOPS / 1000

    def one_login():
        c = login(port)
        command(c, "QUIT")
        c.close()

    for _ in range(LOGINS):
        timed(logins, one_login)
    command(s, "TYPE I")

    def download():
        with socket.create_connection(("127.0.0.1", passive(s)), timeout=10) as data:
            first = command(s, "RETR small")
            assert first.startswith(b"150"), first
            got = b""
            while chunk := data.recv(65536):
                got += chunk
        assert finish(s, first).startswith(b"226") and len(got) == len(SMALL)

    def upload(n):
        with socket.create_connection(("127.0.0.1", passive(s)), timeout=10) as data:
            # New names: replacing a file waits a moment for a vanishing client (docs/hardening.md).
            first = command(s, f"STOR up{n}")
            assert first.startswith(b"150"), first
            data.sendall(SMALL)
        assert finish(s, first).startswith(b"226")

    cpu = server_cpu_ns(pid)
    for n in range(TRANSFERS):
        timed(downloads, download)
        timed(uploads, lambda: upload(n))
    transfer_cpu = (server_cpu_ns(pid) - cpu) / TRANSFERS / 1000
    command(s, "QUIT")
    s.close()
    return [statistics.median(x) for x in (noops, logins, downloads, uploads)] + [noop_cpu, transfer_cpu]


def seccomp_mode(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(line.split()[1] for line in f if line.startswith("Seccomp:"))


def run_daemon(bin_dir, work, mode):
    run = work / f"run-{mode}"
    run.mkdir(exist_ok=True)
    for old in (work / "c").glob("up*"):
        old.unlink()
    port = free_port()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run), VELMORAD_DRIVES=f"c={work / 'c'}")
    args = [str(Path(bin_dir) / "velmorad"), f"-p{port}", "-o", f"-I{work / 'velmorad.ini'}",
            f"-C{work / 'ftpCmd.log'}", f"--sandbox={mode}", "-t600", "--ban-after=0"]
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError(f"velmorad --sandbox={mode} did not start")
        # The filter goes on just after the listeners start: wait for it, bounded.
        wanted = "2" if mode == "on" else "0"
        deadline = time.monotonic() + 10
        while seccomp_mode(proc.pid) != wanted and time.monotonic() < deadline:
            time.sleep(0.02)
        assert seccomp_mode(proc.pid) == wanted, mode
        return measure(port, proc.pid)
    finally:
        stop(proc)


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    load_before = os.getloadavg()
    results = {"on": [], "off": []}
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        (work / "c").mkdir()
        (work / "c" / "small").write_bytes(SMALL)
        write_profile(work / "velmorad.ini", [("Ubench", "pass", PASSWORD_HASH), ("Ubench", "rt", "/c"),
                                              ("Ubench", "rd", "/c"), ("Ubench", "wd", "/c")])
        for run in range(RUNS):
            # Alternating, and starting with the other mode each run, so a drift of the
            # machine's load touches both alike.
            for mode in (("on", "off") if run % 2 == 0 else ("off", "on")):
                results[mode].append(run_daemon(bin_dir, work, mode))
    load_after = os.getloadavg()
    print(f"--sandbox=on against --sandbox=off, {RUNS} runs each, alternating; medians in microseconds")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f}, after {load_after[0]:.2f} "
          f"{load_after[1]:.2f} ({os.cpu_count()} CPUs)")
    names = [f"NOOP round trip ({NOOPS})", f"login + QUIT ({LOGINS})", f"PASV+RETR 4 KiB ({TRANSFERS})",
             f"PASV+STOR 4 KiB ({TRANSFERS})", "daemon CPU per NOOP", "daemon CPU per RETR+STOR"]
    print(f"{'':28} {'on':>9} {'off':>9} {'on/off':>8}   runs on | runs off")
    for i, name in enumerate(names):
        on = statistics.median(r[i] for r in results["on"])
        off = statistics.median(r[i] for r in results["off"])
        runs_on = " ".join(f"{r[i]:.0f}" for r in results["on"])
        runs_off = " ".join(f"{r[i]:.0f}" for r in results["off"])
        print(f"{name:28} {on:9.1f} {off:9.1f} {on / off:8.3f}   {runs_on} | {runs_off}")


if __name__ == "__main__":
    main()
