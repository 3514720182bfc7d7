#!/usr/bin/env python3
"""File-transfer benchmark: velmorad against vsftpd on loopback, iperf3 as the limit.

Rows (each the median of several runs, all in one run of this script):
  RETR of a 1 GiB file in type I, RETR of a 200 MiB text file in type A, STOR of 1 GiB,
  2,000 RETRs of 4 KiB files over one control connection.
Both servers serve the same tree and are driven by the same client (curl, passive mode).
Everything runs on 127.0.0.1; every daemon started here is stopped by its PID; the big
files live in one temporary directory that is removed at the end.

Usage: bench/transfer.py BUILD_DIR [--runs N] [--small-files N]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GIB = 1 << 30
MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.recv(512)
                return True
        except OSError:
            time.sleep(0.05)
    return False


def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(10)


def make_tree(root, small_files):
    """pub/ with the download files, up/ for uploads, and the 1 GiB upload source outside."""
    pub, up = root / "pub", root / "up"
    pub.mkdir()
    up.mkdir()
    block = os.urandom(MIB)
    with open(pub / "big.bin", "wb") as f:
        for _ in range(GIB // MIB):
            f.write(block)
    line = b"The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ\n"  # 70 bytes
    text = line * (MIB // len(line) + 1)
    with open(pub / "text.txt", "wb") as f:
        for _ in range(200):
            f.write(text[:MIB])
    small = pub / "small"
    small.mkdir()
    for i in range(small_files):
        (small / f"f{i:04d}").write_bytes(block[(i * 4096) % (MIB - 4096):][:4096])
    source = root.parent / "upload.bin"
    shutil.copyfile(pub / "big.bin", source)
    os.chmod(up, 0o777)
    return source


class Velmorad:
    name = "velmorad"

    def __init__(self, build, root, work):
        self.port = free_port()
        rundir = work / "velmorad-run"
        rundir.mkdir()
        ini = work / "velmorad.ini"
        db = sqlite3.connect(ini)
        with db:
            db.execute("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, "
                       "value TEXT NOT NULL, PRIMARY KEY (app, key))")
            for key, value in {"rt": "/c", "rd": "/c", "wd": "/c/up"}.items():
                db.execute("INSERT INTO profile VALUES (?, ?, ?)", ("Ubench", key, value))
        db.close()
        env = dict(os.environ, VELMORAD_RUNDIR=str(rundir), VELMORAD_DRIVES=f"c={root}")
        self.proc = subprocess.Popen(
            [str(build / "bin" / "velmorad"), f"-p{self.port}", f"-I{ini}", f"-C{work / 'ftpCmd.log'}", "-o"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            raise SystemExit("velmorad did not start")
        self.user = "bench:x"

    def stop(self):
        stop(self.proc)


class Vsftpd:
    name = "vsftpd"

    def __init__(self, root, work):
        self.port = free_port()
        conf = work / "vsftpd.conf"
        empty = work / "vsftpd-empty"
        empty.mkdir()
        # Anonymous access chrooted to the same tree; uploads allowed into up/ only.
        conf.write_text("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
            "background=NO", "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
            f"anon_root={root}", "write_enable=YES", "anon_upload_enable=YES", "anon_umask=022",
            "anon_other_write_enable=YES", f"secure_chroot_dir={empty}", "seccomp_sandbox=NO",
            "pasv_enable=YES", "pasv_address=127.0.0.1", "xferlog_enable=NO", "dirmessage_enable=NO",
            "use_localtime=NO", "max_clients=50", "max_per_ip=50", "idle_session_timeout=300",
            "data_connection_timeout=300", "",
        ]))
        os.chmod(root, 0o755)  # vsftpd refuses a root the anonymous user could write to
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", str(conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            raise SystemExit("vsftpd did not start")
        self.user = "anonymous:bench@example.org"

    def stop(self):
        stop(self.proc)


def curl(server, *args, config=None):
    cmd = ["curl", "-sS", "--disable-epsv", "--user", server.user, "--max-time", "600"]
    if config:
        cmd += ["--config", str(config)]
    start = time.monotonic()
    subprocess.run(cmd + list(args), check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def url(server, path):
    return f"ftp://127.0.0.1:{server.port}/{path}"


def retr_image(server, _work):
    return GIB / curl(server, "-o", "/dev/null", url(server, "pub/big.bin"))


def retr_ascii(server, _work):
    # The wire carries one CR per line more than the file holds; both servers convert.
    seconds = curl(server, "--use-ascii", "-o", "/dev/null", url(server, "pub/text.txt"))
    return 200 * MIB / seconds


def stor_image(server, work):
    name = f"up/in-{time.monotonic_ns()}.bin"
    seconds = curl(server, "-T", str(work.parent / "upload.bin"), url(server, name))
    os.remove(work.parent / "tree" / name)
    return GIB / seconds


def many_small(server, work, count):
    config = work / f"small-{server.name}.curl"
    with open(config, "w") as f:
        for i in range(count):
            f.write(f'url = "{url(server, f"pub/small/f{i:04d}")}"\noutput = "/dev/null"\n')
    return count / curl(server, config=config)


def iperf_limit(work):
    port = free_port()
    server = subprocess.Popen(["iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", "5", "-J"],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        return json.loads(out)["end"]["sum_received"]["bits_per_second"] / 8
    finally:
        stop(server)


def median_of(runs, measure):
    return statistics.median(measure() for _ in range(runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--small-files", type=int, default=2000)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    if not (build / "bin" / "velmorad").exists():
        raise SystemExit(f"no velmorad in {build}/bin")
    for tool in ("curl", "iperf3", "/usr/sbin/vsftpd"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} missing: run VELMORA_BENCH=1 scripts/bootstrap")

    base = Path(tempfile.mkdtemp(prefix="velmora-bench-"))
    os.chmod(base, 0o755)
    try:
        root = base / "tree"
        root.mkdir()
        work = base / "work"
        work.mkdir()
        make_tree(root, args.small_files)
        limit = iperf_limit(work)
        servers = [Velmorad(build, root, work), Vsftpd(root, work)]
        rows = [
            ("RETR 1 GiB, type I", "MB/s", retr_image),
            ("RETR 200 MiB text, type A", "MB/s", retr_ascii),
            ("STOR 1 GiB, type I", "MB/s", stor_image),
            (f"{args.small_files} RETRs of 4 KiB, one control connection", "files/s",
             lambda s, w: many_small(s, w, args.small_files)),
        ]
        results = {}
        try:
            for label, unit, measure in rows:
                for server in servers:
                    runs = args.runs if unit == "MB/s" else max(3, args.runs // 2)
                    results[(label, server.name)] = median_of(runs, lambda: measure(server, work))
        finally:
            for server in servers:
                server.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)

    print(f"Loopback limit (iperf3, one TCP stream): {limit / 1e6:,.0f} MB/s")
    print()
    print("| Benchmark | velmorad | vsftpd | velmorad / vsftpd | velmorad / loopback |")
    print("|---|---:|---:|---:|---:|")
    for label, unit, _ in rows:
        ours, theirs = results[(label, "velmorad")], results[(label, "vsftpd")]
        scale = 1e6 if unit == "MB/s" else 1
        share = f"{100 * ours / limit:.0f}%" if unit == "MB/s" else "-"
        print(f"| {label} | {ours / scale:,.0f} {unit} | {theirs / scale:,.0f} {unit} | "
              f"{ours / theirs:.2f} | {share} |")
    print()
    print(f"Median of {args.runs} runs for the big files, of {max(3, args.runs // 2)} for the small ones; "
          "client: curl in passive mode; MB = 10^6 bytes of file data.")


if __name__ == "__main__":
    sys.exit(main())
