#!/usr/bin/env python3
"""What one small file costs a running server: many RETRs (and STORs) of a small file over one
control connection, as a mirror makes them, with the server's CPU time per file beside the
client's own.

The client is Python's ftplib, as in the peer kit's small-file figure: PASV, RETR or STOR, the
data read to its end, the final reply. The server's CPU time is the sum over its process tree
of every thread's /proc/<tid>/schedstat, read after the login and before QUIT (a server that
forks per session, as vsftpd, pure-ftpd and ProFTPD do, keeps the session's processes until
then). The client's CPU time (time.process_time) shows when the client, not the server, sets
the pace: on a 2-core machine both share the cores.

Usage: bench/bench_files.py HOST PORT USER PASS PID [--dir small4k] [--count 2000] [--runs 5]
       [--store-dir upload] [--label NAME]
Prints one tab-separated line per figure: label, figure, median, unit, runs. Loopback only.
"""
import argparse
import ftplib
import io
import ipaddress
import os
import statistics
import sys
import time

from benchlib import tree_cpu_seconds


def session(args):
    ftp = ftplib.FTP()
    ftp.connect(args.host, args.port, timeout=60)
    ftp.login(args.user, args.password)
    ftp.voidcmd("TYPE I")
    return ftp


def measured(args, work):
    """(files/s, server CPU µs per file, client CPU µs per file) of `work` over one session."""
    ftp = session(args)
    try:
        server, client, start = tree_cpu_seconds(args.pid), time.process_time(), time.perf_counter()
        work(ftp)
        elapsed = time.perf_counter() - start
        server = tree_cpu_seconds(args.pid) - server
        client = time.process_time() - client
    finally:
        ftp.quit()
    return args.count / elapsed, server / args.count * 1e6, client / args.count * 1e6


def retrieve_all(args, names):
    def work(ftp):
        got = [0]
        for name in names:
            ftp.retrbinary(f"RETR {name}", lambda block: got.__setitem__(0, got[0] + len(block)), blocksize=65536)
        if got[0] != args.count * args.size:
            raise SystemExit(f"RETR brought {got[0]} bytes, not {args.count * args.size}")
    return work


def store_all(args, payload):
    def work(ftp):
        for i in range(args.count):
            ftp.storbinary(f"STOR {args.store_dir}/f{i:05d}.bin", io.BytesIO(payload), blocksize=65536)
    return work


def remove_stored(args):
    ftp = session(args)
    try:
        for i in range(args.count):
            ftp.delete(f"{args.store_dir}/f{i:05d}.bin")
    finally:
        ftp.quit()


def main():
    # bench/run hands every benchmark a build's bin directory; this one measures a server that is
    # already running (the peer kit starts them), so it says so instead of failing the run.
    if len(sys.argv) == 2 and os.path.isdir(sys.argv[1]):
        print("bench_files.py measures a running server: HOST PORT USER PASS PID (see its usage); skipped")
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("pid", type=int, help="the server's (master) process")
    parser.add_argument("--dir", default="small4k", help="remote directory of s00000.bin ...")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--size", type=int, default=4096, help="bytes of each file")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--store-dir", default="upload", help="remote directory for STOR ('' : no STOR)")
    parser.add_argument("--label", default="server")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.host).is_loopback:
        raise SystemExit("loopback addresses only")
    names = [f"{args.dir}/s{i:05d}.bin" for i in range(args.count)]
    payload = os.urandom(args.size)
    figures = {}
    for _ in range(args.runs):
        for kind, work in [("retr", retrieve_all(args, names))] + \
                          ([("stor", store_all(args, payload))] if args.store_dir else []):
            rate, server, client = measured(args, work)
            if kind == "stor":
                remove_stored(args)
            for name, value in [("files_per_s", rate), ("server_us_per_file", server),
                                ("client_us_per_file", client)]:
                figures.setdefault(f"{kind}_{name}", []).append(value)
    for name, values in figures.items():
        unit = "files/s" if name.endswith("per_s") else "us"
        print(f"{args.label}\t{name}\t{statistics.median(values):.0f}\t{unit}\t"
              + ",".join(f"{v:.0f}" for v in values), flush=True)


if __name__ == "__main__":
    main()
