#!/usr/bin/env python3
"""Operator controls benchmark: what the rate limits and quotas cost and how well a limit holds.

Rows (medians of several runs, every row in one run of this script, builds taking turns):
  RETR of a 1 GiB file in type I without any limit: this build against an earlier one
  (--baseline), so a slower download path shows;
  RETR of 50 MB under a user limit of 10 MB/s (dlr=9766 KiB/s): the rate measured;
  500 STORs of 4 KiB over one control connection by a user with a quota (qb, qf) and by
  one without: the difference per upload is what the quota check and count cost.
Everything runs on 127.0.0.1; every daemon started here is stopped by its PID.

Usage: bench/bench_limits.py BIN_DIR [--baseline BIN_DIR] [--runs N]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import binary_dir, free_port, stop, wait_listening, write_profile

GIB = 1 << 30
MIB = 1 << 20
MB = 10 ** 6
TEN_MB_KIB = 9766  # 9766 KiB/s = 10,000,384 bytes per second
LIMITED_BYTES = 50 * MB
SMALL = 4096


class Daemon:
    def __init__(self, bin_dir, root, work, name):
        self.name = name
        self.port = free_port()
        rundir = work / f"{name}-run"
        rundir.mkdir()
        ini = work / f"{name}.ini"
        users = {
            "free": {"rt": "/c", "rd": "/c", "wd": "/c/up"},
            "limited": {"rt": "/c", "rd": "/c", "wd": "/c/up", "dlr": str(TEN_MB_KIB)},
            "quota": {"rt": "/c", "rd": "/c", "wd": "/c/up", "qb": str(100 * GIB), "qf": "10000000"},
        }
        write_profile(ini, [("U" + user, key, value) for user, keys in users.items() for key, value in keys.items()])
        env = dict(os.environ, VELMORAD_RUNDIR=str(rundir), VELMORAD_DRIVES=f"c={root}")
        self.proc = subprocess.Popen(
            [str(bin_dir / "velmorad"), f"-p{self.port}", f"-I{ini}", f"-C{work / (name + '-ftpCmd.log')}", "-o"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listening(self.port, self.proc, timeout=10.0):
            raise SystemExit(f"{name} did not start")

    def stop(self):
        stop(self.proc)


class Client:
    """Plain sockets, large blocks: the client is not the bottleneck."""

    def __init__(self, daemon, user):
        self.sock = socket.create_connection(("127.0.0.1", daemon.port), timeout=120)
        self.file = self.sock.makefile("rb")
        self.reply()
        assert self.command(f"USER {user}").startswith("230")
        assert self.command("TYPE I").startswith("200")

    def reply(self):
        line = self.file.readline().decode("latin-1")
        while line[3:4] == "-" or not line[:3].isdigit():
            line = self.file.readline().decode("latin-1")
        return line

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def data(self):
        reply = self.command("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return socket.create_connection((".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5])), timeout=120)

    def retrieve(self, name, buffer):
        with self.data() as data:
            assert self.command(f"RETR {name}").startswith("150")
            view, total = memoryview(buffer), 0
            while (n := data.recv_into(view)) > 0:
                total += n
        assert self.reply().startswith("226")
        return total

    def store(self, name, payload):
        with self.data() as data:
            assert self.command(f"STOR {name}").startswith("150")
            data.sendall(payload)
        assert self.reply().startswith("226")

    def close(self):
        self.command("QUIT")
        self.sock.close()


BUFFER = bytearray(4 * MIB)


def download_rate(daemon, user, name, size):
    client = Client(daemon, user)
    try:
        start = time.monotonic()
        assert client.retrieve(name, BUFFER) == size
        return size / (time.monotonic() - start)
    finally:
        client.close()


def upload_seconds(daemon, user, count, root):
    client = Client(daemon, user)
    payload = os.urandom(SMALL)
    try:
        start = time.monotonic()
        for i in range(count):
            client.store(f"up/{user}-{i}", payload)
        seconds = time.monotonic() - start
        for i in range(count):
            client.command(f"DELE up/{user}-{i}")
        return seconds
    finally:
        client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--baseline", help="an earlier build's velmorad directory, for the unlimited download")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--uploads", type=int, default=500)
    args = parser.parse_args()
    bin_dir = binary_dir(args.bin)
    base_dir = binary_dir(args.baseline) if args.baseline else None
    shm = Path("/dev/shm")
    in_memory = shm.is_dir() and shutil.disk_usage(shm).free > 2 * GIB
    base = Path(tempfile.mkdtemp(prefix="velmora-bench-limits-", dir=shm if in_memory else None))
    # The profile stays on disk, where a server keeps it: a count is a write with its sync.
    work = Path(tempfile.mkdtemp(prefix="velmora-bench-limits-work-"))
    try:
        root = base / "tree"
        (root / "pub").mkdir(parents=True)
        (root / "up").mkdir()
        block = os.urandom(MIB)
        with open(root / "pub" / "big.bin", "wb") as f:
            for _ in range(GIB // MIB):
                f.write(block)
        (root / "pub" / "limited.bin").write_bytes((block * 48)[:LIMITED_BYTES])
        daemons = [Daemon(bin_dir, root, work, "velmorad")]
        if base_dir:
            daemons.append(Daemon(base_dir, root, work, "baseline"))
        samples = {}
        try:
            for run in range(args.runs):
                # The builds take turns going first: the one right after the upload rows
                # meets the disk's write-back of their profile syncs.
                for d in (daemons if run % 2 == 0 else daemons[::-1]):
                    samples.setdefault(("free", d.name), []).append(download_rate(d, "free", "pub/big.bin", GIB))
                ours = daemons[0]
                samples.setdefault(("limited", ours.name), []).append(
                    download_rate(ours, "limited", "pub/limited.bin", LIMITED_BYTES))
                for user in ("free", "quota"):
                    samples.setdefault((user + "-up", ours.name), []).append(
                        upload_seconds(ours, user, args.uploads, root))
        finally:
            for d in daemons:
                d.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    def median(key):
        return statistics.median(samples[key])

    print(f"| Benchmark | velmorad |{' baseline | velmorad / baseline |' if base_dir else ''}")
    print("|---|---:|" + ("---:|---:|" if base_dir else ""))
    free = median(("free", "velmorad"))
    def spread_of(key):
        return f"{min(samples[key]) / MB:,.0f} to {max(samples[key]) / MB:,.0f}"

    row = f"| RETR 1 GiB, type I, no limit | {free / MB:,.0f} MB/s (runs {spread_of(('free', 'velmorad'))}) |"
    if base_dir:
        earlier = median(("free", "baseline"))
        row += f" {earlier / MB:,.0f} MB/s (runs {spread_of(('free', 'baseline'))}) | {free / earlier:.3f} |"
    print(row)
    limited = median(("limited", "velmorad"))
    spread = samples[("limited", "velmorad")]
    print(f"| RETR 50 MB, dlr={TEN_MB_KIB} KiB/s (10.0 MB/s) | {limited / MB:.2f} MB/s "
          f"(runs {min(spread) / MB:.2f} to {max(spread) / MB:.2f}) |" + (" | |" if base_dir else ""))
    plain, counted = median(("free-up", "velmorad")), median(("quota-up", "velmorad"))
    print(f"| {args.uploads} STORs of 4 KiB, no quota | {plain / args.uploads * 1e6:,.0f} us each |" +
          (" | |" if base_dir else ""))
    print(f"| {args.uploads} STORs of 4 KiB, with a quota | {counted / args.uploads * 1e6:,.0f} us each "
          f"(+{(counted - plain) / args.uploads * 1e6:,.0f} us, {100 * (counted / plain - 1):+.1f}%) |" +
          (" | |" if base_dir else ""))
    print()
    print(f"Files on {'tmpfs' if in_memory else 'disk'}, the profile (SQLite) on disk; median of {args.runs} runs; "
          "MB = 10^6 bytes.")


if __name__ == "__main__":
    sys.exit(main())
