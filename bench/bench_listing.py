#!/usr/bin/env python3
"""Directory listings: velmorad against vsftpd, in one run, on loopback.

    bench/bench_listing.py [BUILD_OR_BIN_DIR] [--files N] [--dirs N] [--rounds N] [--baseline DIR]

Builds a temporary tree with one directory of N files (100,000 by default) and a tree of N
directories (10,000 by default: 100 directories of 99 subdirectories each, one small file
in every directory), starts velmorad (BIN_DIR/velmorad or BUILD_DIR/bin/velmorad, a Release build) and vsftpd
(Debian's, anonymous, read-only, run as the launching user) on free loopback ports, and
times, from the same Python client, LIST, NLST and MLSD of the big directory and LIST -R of
the tree: from the PASV before the command to the final 226, all data read, type A. Every
round of every case runs against both servers (MLSD against velmorad only: vsftpd has none); the median of the rounds is printed, with
the size of the listing. --baseline adds an earlier build of velmorad, measured in the same
rounds. Everything started is stopped by PID, the tree removed.
"""
import argparse
import ftplib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import write_profile, free_port, wait_listening, stop

REPO = Path(__file__).resolve().parents[1]


def make_tree(top, files, dirs):
    big = top / "big"
    big.mkdir(parents=True)
    for i in range(files):
        (big / f"file{i:07d}.dat").write_bytes(b"x" * (i % 5000))
    tree = top / "tree"
    per = 99
    made = 0
    outer = 0
    while made < dirs:
        parent = tree / f"d{outer:03d}"
        parent.mkdir(parents=True)
        (parent / "info.txt").write_bytes(b"info\n")
        made += 1
        for j in range(per):
            if made >= dirs:
                break
            child = parent / f"s{j:03d}"
            child.mkdir()
            (child / "data.bin").write_bytes(b"d" * 100)
            made += 1
        outer += 1


def start_velmorad(bindir, work, port, name="velmorad"):
    ini = work / f"{name}.ini"
    write_profile(ini, [("Ubench", "rt", "/c"), ("Ubench", "rd", "/c")])
    run = work / f"{name}-run"
    run.mkdir()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run), VELMORAD_DRIVES=f"c={work / 'c'}")
    env.pop("NOTIFY_SOCKET", None)
    out = open(work / f"{name}.out", "wb")
    proc = subprocess.Popen([str(bindir / "velmorad"), f"-p{port}", f"-I{ini}",
                             f"-C{work / (name + '-ftpCmd.log')}", f"-F{work / (name + '-transfer.log')}",
                             f"-U{work / (name + '-ftpUser.log')}", "-o"],
                            stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env, cwd=work)
    return proc


def start_vsftpd(work, port, root):
    conf = work / "vsftpd.conf"
    empty = work / "vsftpd-empty"
    empty.mkdir()
    conf.write_text("\n".join([
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={port}",
        "background=NO", "anonymous_enable=YES", "no_anon_password=YES", f"anon_root={root}",
        "local_enable=NO", "write_enable=NO", "run_as_launching_user=YES", "seccomp_sandbox=NO",
        f"secure_chroot_dir={empty}", "pasv_enable=YES", "pasv_address=127.0.0.1",
        "ls_recurse_enable=YES", "xferlog_enable=NO", "dirmessage_enable=NO", "use_localtime=YES",
        "connect_from_port_20=NO", "max_clients=50", "idle_session_timeout=300",
        "data_connection_timeout=300", ""]))
    out = open(work / "vsftpd.out", "wb")
    return subprocess.Popen(["vsftpd", str(conf)], stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            cwd=work)


def timed_listing(port, user, command):
    """Seconds from the PASV to the final reply, and the bytes of the listing."""
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=120)
    ftp.login(user, "bench@example.org")
    ftp.voidcmd("TYPE A")
    start = time.perf_counter()
    conn = ftp.transfercmd(command)
    total = 0
    with conn:
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
    ftp.voidresp()
    elapsed = time.perf_counter() - start
    ftp.quit()
    return elapsed, total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(REPO / "build"))
    parser.add_argument("--files", type=int, default=100_000)
    parser.add_argument("--dirs", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--baseline", help="an earlier build (or its bin directory) to list alongside")
    args = parser.parse_args()
    bindir = Path(args.build).resolve()
    if not (bindir / "velmorad").exists():
        bindir = bindir / "bin"
    if not (bindir / "velmorad").exists():
        sys.exit(f"no velmorad in {args.build}: run `make build` first")
    have_vsftpd = shutil.which("vsftpd") is not None

    basedir = None
    if args.baseline:
        basedir = Path(args.baseline).resolve()
        if not (basedir / "velmorad").exists():
            basedir = basedir / "bin"
        if not (basedir / "velmorad").exists():
            sys.exit(f"no velmorad in {args.baseline}")

    work = Path(tempfile.mkdtemp(prefix="velmora-bench-listing-"))
    velmorad = vsftpd = baseline = None
    try:
        print(f"building the tree: {args.files} files, {args.dirs} directories ...", flush=True)
        make_tree(work / "c", args.files, args.dirs)
        vport = free_port()
        velmorad = start_velmorad(bindir, work, vport)
        if not wait_listening(vport, velmorad):
            sys.exit("velmorad did not start; see " + str(work / "velmorad.out"))
        servers = [("velmorad", vport, "bench", "/")]
        if basedir:
            bport = free_port()
            baseline = start_velmorad(basedir, work, bport, "baseline")
            if not wait_listening(bport, baseline):
                sys.exit("the baseline velmorad did not start; see " + str(work / "baseline.out"))
            servers.append(("baseline", bport, "bench", "/"))
        if have_vsftpd:
            sport = free_port()
            vsftpd = start_vsftpd(work, sport, work / "c")
            if wait_listening(sport, vsftpd):
                servers.append(("vsftpd", sport, "anonymous", "/"))
            else:
                print("vsftpd did not start; velmorad alone", file=sys.stderr)
        cases = [(f"LIST of {args.files} files", "LIST big"),
                 (f"NLST of {args.files} files", "NLST big"),
                 (f"MLSD of {args.files} files", "MLSD big"),
                 (f"LIST -R of {args.dirs} directories", "LIST -R tree")]
        print(f"{'case':34} {'server':9} {'median s':>9} {'min s':>7} {'bytes':>10}")
        for label, command in cases:
            # vsftpd lists recursively only with "LIST -R" on the directory itself.
            serving = [s for s in servers if s[0] != "vsftpd" or not command.startswith("MLSD")]
            times = {name: [] for name, *_ in serving}
            sizes = {}
            for _ in range(args.rounds):
                for name, port, user, _root in serving:
                    elapsed, size = timed_listing(port, user, command)
                    times[name].append(elapsed)
                    sizes[name] = size
            for name, *_ in serving:
                t = times[name]
                print(f"{label:34} {name:9} {statistics.median(t):9.3f} {min(t):7.3f} {sizes[name]:10d}",
                      flush=True)
    finally:
        stop(velmorad)
        stop(baseline)
        stop(vsftpd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
