"""Control connections: 1,000 concurrent idle clients on velmorad and on vsftpd, side by side.

For each server: open the connections (reading each greeting), measure the server's memory
before and after (RSS, and PSS, which shares out pages that several processes map), then
send NOOP on every connection one after another for a few rounds and report the round-trip
latency, and finally send NOOP on all connections at once and time until every reply is in.
Everything runs on loopback; every loop is bounded.

Usage: bench_control.py <bin dir> [connections]
"""
import os
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import free_port, memory_kib, percentile, process_tree, wait_listening, read_reply, stop

CONNECTIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
ROUNDS = 5
REPLY_TIMEOUT = 10


def raise_fd_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = min(max(soft, wanted), hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return target


def measure(name, pid, port):
    time.sleep(0.5)
    before = memory_kib(pid)
    socks = []
    started = time.monotonic()
    for _ in range(CONNECTIONS):
        s = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        read_reply(s)
        socks.append(s)
    open_seconds = time.monotonic() - started
    time.sleep(1.0)
    after = memory_kib(pid)

    samples = []
    for _ in range(ROUNDS):
        for s in socks:
            t0 = time.perf_counter_ns()
            s.sendall(b"NOOP\r\n")
            reply = read_reply(s)
            samples.append((time.perf_counter_ns() - t0) / 1e6)
            # vsftpd answers NOOP before a login with 530; either way one line parsed, one sent.
            assert reply.startswith((b"200", b"530")), reply
    samples.sort()

    selector = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
    t0 = time.perf_counter()
    for s in socks:
        s.send(b"NOOP\r\n")
    pending = set(socks)
    deadline = time.monotonic() + 30
    while pending and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            if key.fileobj in pending and key.fileobj.recv(4096):
                pending.discard(key.fileobj)
    burst_ms = (time.perf_counter() - t0) * 1000
    selector.close()
    for s in socks:
        s.close()
    return {
        "name": name,
        "open_s": open_seconds,
        "rss_per_conn": (after[0] - before[0]) / CONNECTIONS,
        "pss_per_conn": (after[1] - before[1]) / CONNECTIONS,
        "rss_total_mib": after[0] / 1024,
        "p50": percentile(samples, 50),
        "p99": percentile(samples, 99),
        "max": samples[-1],
        "burst_ms": burst_ms if not pending else float("nan"),
    }


def run_velmorad(bin_dir, work):
    port = free_port()
    run = work / "velm-run"
    run.mkdir()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run), VELMORAD_DRIVES=f"c={work}")
    args = [str(Path(bin_dir) / "velmorad"), f"-p{port}", "-o", f"-I{work / 'velmorad.ini'}",
            f"-C{work / 'ftpCmd.log'}", "-t600"]
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("velmorad did not start")
        return measure("velmorad", proc.pid, port)
    finally:
        stop(proc)


def run_vsftpd(work):
    exe = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
    if not os.path.exists(exe):
        return None
    Path("/var/run/vsftpd/empty").mkdir(parents=True, exist_ok=True)
    port = free_port()
    conf = work / "vsftpd.conf"
    conf.write_text("\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=NO", "local_enable=YES", "max_clients=0",
        "max_per_ip=0", "idle_session_timeout=600", "isolate=NO", "isolate_network=NO",
        "seccomp_sandbox=NO", "xferlog_enable=NO", "secure_chroot_dir=/var/run/vsftpd/empty",
        "pam_service_name=vsftpd", ""]))
    proc = subprocess.Popen([exe, str(conf)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("vsftpd did not start")
        return measure("vsftpd", proc.pid, port)
    finally:
        stop(proc)
        for p in process_tree(proc.pid)[1:]:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    limit = raise_fd_limit(CONNECTIONS * 2 + 256)
    print(f"{CONNECTIONS} idle control connections on loopback, {ROUNDS} rounds of sequential NOOPs "
          f"(file limit {limit})")
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        results.append(run_velmorad(bin_dir, work))
        vs = run_vsftpd(work)
        if vs:
            results.append(vs)
        else:
            print("vsftpd is not installed (make bench installs it); velmorad alone")
    print(f"{'server':10} {'open s':>7} {'RSS KiB/conn':>13} {'PSS KiB/conn':>13} {'RSS MiB':>8} "
          f"{'p50 ms':>7} {'p99 ms':>7} {'max ms':>7} {'burst ms':>9}")
    for r in results:
        print(f"{r['name']:10} {r['open_s']:7.2f} {r['rss_per_conn']:13.1f} {r['pss_per_conn']:13.1f} "
              f"{r['rss_total_mib']:8.1f} {r['p50']:7.3f} {r['p99']:7.3f} {r['max']:7.3f} {r['burst_ms']:9.1f}")


if __name__ == "__main__":
    main()
