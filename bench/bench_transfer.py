#!/usr/bin/env python3
"""File-transfer benchmark: velmorad against vsftpd on loopback, iperf3 as the limit.

Rows (each the median of several runs, all in one run of this script):
  RETR of a 1 GiB file in type I, RETR of a 200 MiB text file in type A, STOR of 1 GiB,
  2,000 RETRs of 4 KiB files over one control connection.
Both servers serve the same tree and are driven by the same client (plain sockets, passive mode).
Everything runs on 127.0.0.1; every daemon started here is stopped by its PID; the big
files live in one temporary directory that is removed at the end.

Usage: bench/bench_transfer.py BIN_DIR [--runs N] [--small-files N] [--baseline BIN_DIR]
       (bench/run passes build/bin; --baseline adds an earlier build, measured in turn with the others)
"""
import argparse
import json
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

from benchlib import binary_dir, write_profile, free_port, stop, wait_listening

GIB = 1 << 30
MIB = 1 << 20
TEXT_LINE = b"The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ\n"
TEXT_MIB = (TEXT_LINE * (MIB // len(TEXT_LINE) + 1))[:MIB]  # the text file is 200 of these
TEXT_WIRE_BYTES = 200 * (MIB + TEXT_MIB.count(b"\n"))  # type A adds a CR per LF


def make_tree(root, small_files):
    """pub/ with the download files, up/ for uploads, and the 1 GiB upload source outside."""
    pub, up = root / "pub", root / "up"
    pub.mkdir()
    up.mkdir()
    block = os.urandom(MIB)
    with open(pub / "big.bin", "wb") as f:
        for _ in range(GIB // MIB):
            f.write(block)
    with open(pub / "text.txt", "wb") as f:
        for _ in range(200):
            f.write(TEXT_MIB)
    small = pub / "small"
    small.mkdir()
    for i in range(small_files):
        (small / f"f{i:04d}").write_bytes(block[(i * 4096) % (MIB - 4096):][:4096])
    source = root.parent / "upload.bin"
    shutil.copyfile(pub / "big.bin", source)
    os.chmod(up, 0o777)
    return source


class Velmorad:
    def __init__(self, bin_dir, root, work, name="velmorad"):
        self.name = name
        self.port = free_port()
        rundir = work / f"{name}-run"
        rundir.mkdir()
        ini = work / f"{name}.ini"
        write_profile(ini, [("Ubench", key, value) for key, value in {"rt": "/c", "rd": "/c", "wd": "/c/up"}.items()])
        env = dict(os.environ, VELMORAD_RUNDIR=str(rundir), VELMORAD_DRIVES=f"c={root}")
        self.proc = subprocess.Popen(
            [str(bin_dir / "velmorad"), f"-p{self.port}", f"-I{ini}", f"-C{work / (name + '-ftpCmd.log')}", "-o"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listening(self.port, self.proc, timeout=10.0):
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
            "anon_other_write_enable=YES", "ascii_download_enable=YES", "ascii_upload_enable=YES", f"secure_chroot_dir={empty}", "seccomp_sandbox=NO",
            "pasv_enable=YES", "pasv_address=127.0.0.1", "xferlog_enable=NO", "dirmessage_enable=NO",
            "use_localtime=NO", "max_clients=50", "max_per_ip=50", "idle_session_timeout=300",
            "data_connection_timeout=300", "",
        ]))
        os.chmod(root, 0o755)  # vsftpd refuses a root the anonymous user could write to
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", str(conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listening(self.port, self.proc, timeout=10.0):
            raise SystemExit("vsftpd did not start")
        self.user = "anonymous:bench@example.org"

    def stop(self):
        stop(self.proc)


class Client:
    """A minimal FTP client on plain sockets, the same for both servers. It reads and sends
    data in large blocks and uploads with sendfile, so the client is not the bottleneck;
    curl is not used here because it stalls up to a second after a fast PASV reply
    (7.88 waits for the data socket it has not registered yet), which hides the servers'
    own speed."""

    def __init__(self, server):
        self.sock = socket.create_connection(("127.0.0.1", server.port), timeout=120)
        self.file = self.sock.makefile("rb")
        self.reply()
        user, password = server.user.split(":", 1)
        if self.command(f"USER {user}").startswith("331"):
            assert self.command(f"PASS {password}").startswith("230")

    def reply(self):
        line = self.file.readline().decode("latin-1")
        if line[3:4] == "-":
            while not (line[:3].isdigit() and line[3:4] == " "):
                line = self.file.readline().decode("latin-1")
        return line

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def data_connection(self):
        reply = self.command("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return socket.create_connection((".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5])),
                                        timeout=120)

    def retrieve(self, name, buffer):
        """Bytes received for one RETR."""
        with self.data_connection() as data:
            assert self.command(f"RETR {name}").startswith("150"), name
            view, total = memoryview(buffer), 0
            while True:
                n = data.recv_into(view)
                if n == 0:
                    break
                total += n
        assert self.reply().startswith("226"), name
        return total

    def store(self, name, path):
        with self.data_connection() as data, open(path, "rb") as source:
            assert self.command(f"STOR {name}").startswith("150"), name
            data.sendfile(source)
        assert self.reply().startswith("226"), name

    def close(self):
        try:
            self.command("QUIT")
        finally:
            self.sock.close()


def timed(server, action):
    """Seconds of `action(client)` on a logged-in connection; the login is not timed."""
    client = Client(server)
    try:
        start = time.monotonic()
        action(client)
        return time.monotonic() - start
    finally:
        client.close()


BUFFER = bytearray(4 * MIB)


def retr_image(server, _work):
    def run(client):
        client.command("TYPE I")
        assert client.retrieve("pub/big.bin", BUFFER) == GIB
    return GIB / timed(server, run)


def retr_ascii(server, _work):
    # Both servers convert: the wire carries one CR more per line than the file holds.
    def run(client):
        client.command("TYPE A")
        assert client.retrieve("pub/text.txt", BUFFER) == TEXT_WIRE_BYTES
    return 200 * MIB / timed(server, run)


def stor_image(server, work):
    name = f"up/in-{time.monotonic_ns()}.bin"

    def run(client):
        client.command("TYPE I")
        client.store(name, work.parent / "upload.bin")
    seconds = timed(server, run)
    assert (work.parent / "tree" / name).stat().st_size == GIB
    os.remove(work.parent / "tree" / name)
    return GIB / seconds


def many_small(server, _work, count):
    def run(client):
        client.command("TYPE I")
        for i in range(count):
            assert client.retrieve(f"pub/small/f{i:04d}", BUFFER) == 4096
    return count / timed(server, run)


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", help="directory holding velmorad (a build directory also works)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--small-files", type=int, default=2000)
    parser.add_argument("--baseline", help="directory holding an earlier velmorad to compare with")
    args = parser.parse_args()
    bin_dir = binary_dir(args.bin)
    base_dir = binary_dir(args.baseline) if args.baseline else None
    for tool in ("iperf3", "/usr/sbin/vsftpd"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} missing: run VELMORA_BENCH=1 scripts/bootstrap")

    # The tree lives in memory (tmpfs) when there is room, so the figures measure the servers
    # and not the disk's write-back.
    shm = Path("/dev/shm")
    in_memory = shm.is_dir() and shutil.disk_usage(shm).free > 4 * GIB
    base = Path(tempfile.mkdtemp(prefix="velmora-bench-", dir=shm if in_memory else None))
    os.chmod(base, 0o755)
    try:
        root = base / "tree"
        root.mkdir()
        work = base / "work"
        work.mkdir()
        make_tree(root, args.small_files)
        limit = iperf_limit(work)
        servers = [Velmorad(bin_dir, root, work), Vsftpd(root, work)]
        if base_dir:
            servers.insert(1, Velmorad(base_dir, root, work, "baseline"))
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
                # The servers take turns run by run, so a change in the machine's load falls
                # on both alike.
                runs = args.runs if unit == "MB/s" else max(3, args.runs // 2)
                samples = {server.name: [] for server in servers}
                for _ in range(runs):
                    for server in servers:
                        samples[server.name].append(measure(server, work))
                for server in servers:
                    results[(label, server.name)] = statistics.median(samples[server.name])
        finally:
            for server in servers:
                server.stop()
        limit = (limit + iperf_limit(work)) / 2  # measured before and after the servers
    finally:
        shutil.rmtree(base, ignore_errors=True)

    print(f"Loopback limit (iperf3, one TCP stream, mean of a run before and one after): {limit / 1e6:,.0f} MB/s")
    print()
    extra = " baseline | velmorad / baseline |" if base_dir else ""
    print(f"| Benchmark | velmorad |{extra} vsftpd | velmorad / vsftpd | velmorad / loopback |")
    print("|---|---:|" + ("---:|---:|" if base_dir else "") + "---:|---:|---:|")
    for label, unit, _ in rows:
        ours, theirs = results[(label, "velmorad")], results[(label, "vsftpd")]
        scale = 1e6 if unit == "MB/s" else 1
        share = f"{100 * ours / limit:.0f}%" if unit == "MB/s" else "-"
        earlier = ""
        if base_dir:
            base = results[(label, "baseline")]
            earlier = f" {base / scale:,.0f} {unit} | {ours / base:.2f} |"
        print(f"| {label} | {ours / scale:,.0f} {unit} |{earlier} {theirs / scale:,.0f} {unit} | "
              f"{ours / theirs:.2f} | {share} |")
    print()
    print(f"Files on {'tmpfs' if in_memory else 'disk'}. Median of {args.runs} runs for the big files, "
          f"of {max(3, args.runs // 2)} for the small ones; client: plain sockets in passive mode, "
          "timed from the first command after login to the last 226; MB = 10^6 bytes of file data.")


if __name__ == "__main__":
    sys.exit(main())
