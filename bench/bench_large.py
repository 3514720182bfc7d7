#!/usr/bin/env python3
"""RETR and STOR of one large file with curl: velmorad against vsftpd, pure-ftpd and proftpd.

What a site pays for a big download or upload in type I over loopback: curl's own speed for
`curl -o /dev/null` (RETR) and `curl -T` (STOR) of one file (1 GiB by default), with the
server's CPU time (its whole process tree, ended sessions and threads included, in clock ticks
of 10 ms) and curl's own (user + system, from its rusage). The servers take turns round by
round, in a rotating order, so a change in the machine's load falls on all alike; each round
also times the same client's plain limit, a Python `sendfile` of the file over a loopback
connection into a 1 MiB receive buffer. Every upload is checked for its size and removed.

The servers are started as bench_mirror.py starts them (same user, tree in this script's
temporary directory, on tmpfs when there is room for the file twice over; see there for
BENCH_USER, BENCH_PASS, VSFTPD_BIN, PUREFTPD_BIN, PROFTPD_BIN). Everything runs on 127.0.0.1,
every server started here is stopped by its PID, and the temporary directory is removed.

Usage: bench/bench_large.py BIN_DIR [--size MIB] [--rounds N] [--base BIN_DIR]
"""
import argparse
import json
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import bench_mirror as mirror
from benchlib import binary_dir, tree_cpu_seconds_with_ended

MIB = 1 << 20
MB = 1e6


def make_tree(base, size_mib, owner):
    """tree/big.bin of `size_mib` MiB of random bytes and an empty tree/up, the user's own."""
    tree, up = base / "tree", base / "tree" / "up"
    for d in (tree, up):
        d.mkdir()
        os.chown(d, owner.pw_uid, owner.pw_gid)
        os.chmod(d, 0o755)
    block = os.urandom(MIB)
    big = tree / "big.bin"
    with open(big, "wb") as f:
        for _ in range(size_mib):
            f.write(block)
    os.chown(big, owner.pw_uid, owner.pw_gid)
    return tree


def run_curl(args, timeout):
    """curl's -w figures of one transfer; raises on a failure."""
    fmt = '{"down":%{speed_download},"up":%{speed_upload},"got":%{size_download},"sent":%{size_upload}}'
    proc = subprocess.Popen(["curl", "-sS", "--disable-epsv", "--max-time", str(timeout), "-w", fmt, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(timeout=timeout + 30)
    if proc.returncode != 0:
        raise RuntimeError(f"curl ended with {proc.returncode}: {err.decode(errors='replace').strip()}")
    return json.loads(out.decode().strip().splitlines()[-1])


def curl_cpu(run):
    """Runs `run` (which starts one curl) and returns its result with the CPU time of the
    children reaped meanwhile (that curl)."""
    before = os.times()
    result = run()
    after = os.times()
    return result, (after.children_user - before.children_user) + (after.children_system - before.children_system)


def url(server, path):
    # A URL's path is relative to the login directory; %2F makes it absolute (pure-ftpd serves
    # the tree by its absolute path, the others at their root).
    start = server.start_dir.strip("/")
    return f"ftp://127.0.0.1:{server.port}/" + (f"%2F{start}/" if start else "") + path


def measure(server, direction, tree, size, timeout):
    user = ["-u", f"{mirror.USER}:{mirror.PASSWORD}"]
    cpu_before = tree_cpu_seconds_with_ended(server.proc.pid)
    if direction == "retr":
        figures, cpu = curl_cpu(lambda: run_curl([*user, "-o", os.devnull, url(server, "big.bin")], timeout))
        if figures["got"] != size:
            raise RuntimeError(f"{server.name}: RETR gave {figures['got']} bytes of {size}")
        speed = figures["down"]
    else:
        name = f"up/{server.name}-{time.monotonic_ns()}.bin"
        os.sync()  # earlier uploads' dirty pages are not this one's to write back
        try:
            figures, cpu = curl_cpu(lambda: run_curl([*user, "-T", str(tree / "big.bin"), url(server, name)], timeout))
            got = (tree / name).stat().st_size
        finally:
            (tree / name).unlink(missing_ok=True)
        if got != size:
            raise RuntimeError(f"{server.name}: STOR left {got} bytes of {size}")
        speed = figures["up"]
    # A fork server's session process is reaped a moment after curl ends.
    time.sleep(0.2)
    server_cpu = tree_cpu_seconds_with_ended(server.proc.pid) - cpu_before
    return {"MB/s": speed / MB, "server CPU": server_cpu, "curl CPU": cpu}


def sendfile_limit(path):
    """MB/s of os.sendfile of `path` over a loopback connection into a 1 MiB receive buffer."""
    size = os.path.getsize(path)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    received = [0]

    def sink():
        conn, _ = listener.accept()
        buffer = bytearray(MIB)
        with conn:
            while n := conn.recv_into(buffer):
                received[0] += n

    reader = threading.Thread(target=sink, daemon=True)
    reader.start()
    with socket.create_connection(listener.getsockname()) as out, open(path, "rb") as f:
        start = time.perf_counter()
        sent = 0
        while sent < size:
            n = os.sendfile(out.fileno(), f.fileno(), sent, size - sent)
            if n == 0:
                break
            sent += n
        out.shutdown(socket.SHUT_WR)
        reader.join(120)
        elapsed = time.perf_counter() - start
    listener.close()
    return received[0] / elapsed / MB


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin", help="directory holding velmorad (a build directory also works)")
    parser.add_argument("--size", type=int, default=1024, help="MiB of the file (default 1024)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds; each server does one RETR and one STOR a round")
    parser.add_argument("--base", help="a second velmorad build (the release before), measured beside it")
    args = parser.parse_args()
    if args.size < 1 or args.rounds < 1:
        raise SystemExit("--size and --rounds must be at least 1")
    bin_dir = binary_dir(args.bin)
    base_dir = binary_dir(args.base) if args.base else None
    if not shutil.which("curl"):
        raise SystemExit("curl missing: apt-get install curl")
    try:
        owner = pwd.getpwnam(mirror.USER)
    except KeyError:
        print(f"bench_large: skipped, no system user {mirror.USER} (the peer kit's install.sh makes it)")
        return 0
    peers, skipped = [], []
    for name, binary, starter in [("vsftpd", mirror.VSFTPD, mirror.start_vsftpd_peer),
                                  ("pure-ftpd", mirror.PUREFTPD, mirror.start_pureftpd),
                                  ("proftpd", mirror.PROFTPD, mirror.start_proftpd)]:
        if binary and Path(binary).is_file() and os.access(binary, os.X_OK):
            peers.append(starter)
        else:
            skipped.append(f"{name}: skipped, no binary ({binary or 'unset'})")
    size = args.size * MIB
    shm = Path("/dev/shm")
    in_memory = shm.is_dir() and shutil.disk_usage(shm).free > 3 * size
    base = Path(tempfile.mkdtemp(prefix="velmora-large-bench-", dir=shm if in_memory else None))
    os.chmod(base, 0o755)
    load_start = os.getloadavg()
    samples, limits, servers = {}, [], []
    timeout = 60 + args.size // 10
    try:
        work = base / "work"
        work.mkdir()
        tree = make_tree(base, args.size, owner)
        cert, key = mirror.make_certificate(work)
        servers.append(mirror.start_velmorad_user(bin_dir, work, tree, cert, key, "velmorad"))
        if base_dir:
            servers.append(mirror.start_velmorad_user(base_dir, work, tree, cert, key, "velmorad-base"))
        for starter in peers:
            servers.append(starter(work, tree, cert, key, tls=False))
        for rnd in range(args.rounds):
            order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
            for server in order:
                for direction in ("retr", "stor"):
                    result = measure(server, direction, tree, size, timeout)
                    for figure, value in result.items():
                        samples.setdefault((direction, server.name, figure), []).append(value)
            limits.append(sendfile_limit(tree / "big.bin"))
            print(f"round {rnd + 1}/{args.rounds}, load {os.getloadavg()[0]:.2f}: " + ", ".join(
                f"{s.name} {samples[('retr', s.name, 'MB/s')][-1]:,.0f}/{samples[('stor', s.name, 'MB/s')][-1]:,.0f}"
                for s in servers) + f" MB/s (RETR/STOR); sendfile loop {limits[-1]:,.0f}", file=sys.stderr, flush=True)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)
    load_end = os.getloadavg()
    print(f"RETR and STOR of {args.size:,} MiB with curl, type I, passive; median [range] of {args.rounds} "
          f"round(s), servers in turn; file on {'tmpfs' if in_memory else 'disk'}; load average "
          f"{'/'.join(f'{x:.2f}' for x in load_start)} at the start, {'/'.join(f'{x:.2f}' for x in load_end)} at the end")
    for line in skipped:
        print(line)
    print()
    print("| server | RETR MB/s | server CPU s | curl CPU s | STOR MB/s | server CPU s | curl CPU s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    m = statistics.median
    for server in servers:
        cells = []
        for direction in ("retr", "stor"):
            speeds = samples[(direction, server.name, "MB/s")]
            cells += [f"{m(speeds):,.0f} [{min(speeds):,.0f}-{max(speeds):,.0f}]",
                      f"{m(samples[(direction, server.name, 'server CPU')]):.2f}",
                      f"{m(samples[(direction, server.name, 'curl CPU')]):.2f}"]
        print(f"| {server.name} | " + " | ".join(cells) + " |")
    print()
    print(f"The client's sendfile loop: {m(limits):,.0f} MB/s [{min(limits):,.0f}-{max(limits):,.0f}]")
    ours = {d: m(samples[(d, "velmorad", "MB/s")]) for d in ("retr", "stor")}
    for direction in ("retr", "stor"):
        peer_speeds = [(m(samples[(direction, s.name, "MB/s")]), s.name) for s in servers if not s.name.startswith("velmorad")]
        if peer_speeds:
            best, name = max(peer_speeds)
            print(f"{direction.upper()}: velmorad / best peer ({name}) {ours[direction] / best:.2f}")
    print(f"RETR: velmorad / the sendfile loop {ours['retr'] / m(limits):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
