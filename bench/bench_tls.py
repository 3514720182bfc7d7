#!/usr/bin/env python3
"""FTP over TLS benchmark: velmorad against vsftpd on loopback, in the same run.

Rows (each the median of several runs; the servers take turns run by run):
  RETR of a 1 GiB file and STOR of 1 GiB, type I, PROT P, TLS 1.3 with TLS_AES_128_GCM_SHA256;
  logins per second over TLS: whole sessions (connect, greeting, AUTH TLS, handshake, USER,
  PASS, QUIT) from 100 client threads at once;
  small files: RETRs of 4 KiB over one control connection, PROT P, each data connection a
  resumed handshake (what a mirror pays per file), with the server's CPU time per file read
  from /proc.
Both servers use the same P-256 certificate and are driven by the same Python client, whose
data connections resume the control connection's session (both servers demand it). The
client's OpenSSL is limited to TLS 1.3 and the AES-128-GCM suite through an OpenSSL config
file, so both servers negotiate the same. Everything runs on 127.0.0.1; every server started
here is stopped by its PID; the files live in one temporary directory removed at the end.

Usage: bench/bench_tls.py BIN_DIR [--runs N] [--sessions N] [--small N]   (bench/run passes build/bin)
VSFTPD_BIN names another vsftpd than /usr/sbin/vsftpd (an unpacked one, as the peer kit has).
"""
import argparse
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from benchlib import (VSFTPD, binary_dir, make_certificate, start_velmorad, start_vsftpd, tree_cpu_seconds,
                      vsftpd_tls_settings)

GIB = 1 << 30
MIB = 1 << 20
SUITE = "TLS_AES_128_GCM_SHA256"
CLIENT_THREADS = 100
CLIENT_OPENSSL_CONF = f"""openssl_conf = conf
[conf]
ssl_conf = ssl
[ssl]
system_default = defaults
[defaults]
MinProtocol = TLSv1.3
Ciphersuites = {SUITE}
"""


def start_velmorad_tls(bin_dir, root, work, cert, key):
    # A guest, as vsftpd's anonymous user: the e-mail address is the password.
    server = start_velmorad(bin_dir, work, root, {"anonymous": {"pass": "eml", "rt": "/c", "rd": "/c", "wd": "/c/up"}},
                            tls=(cert, key, "required"))
    commands = server.command_log.read_text(encoding="latin-1")
    server.download_path = next((line.strip() for line in commands.splitlines()
                                 if line.startswith("TLS downloads:")), "?")
    return server


def start_vsftpd_tls(root, work, cert, key):
    empty = work / "vsftpd-empty"
    empty.mkdir()
    os.chmod(root, 0o755)  # vsftpd refuses a root the anonymous user could write to
    server = start_vsftpd(work, [
        "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
        f"anon_root={root}", "write_enable=YES", "anon_upload_enable=YES", "anon_umask=022",
        "anon_other_write_enable=YES", f"secure_chroot_dir={empty}", "seccomp_sandbox=NO",
        "pasv_enable=YES", "pasv_address=127.0.0.1", "xferlog_enable=NO", "dirmessage_enable=NO",
        "use_localtime=NO", "max_clients=500", "max_per_ip=500", "idle_session_timeout=300",
        "data_connection_timeout=300",
        # TLS as velmorad runs it: required for logins and data, session reuse demanded.
        *vsftpd_tls_settings(cert, key, required=True)])
    server.download_path = "OpenSSL SSL_write of the file's blocks"
    return server


SMALL = 4096
SMALL_FILES = 500

CONTEXT = ssl.create_default_context()
CONTEXT.check_hostname = False
CONTEXT.verify_mode = ssl.CERT_NONE


class Client:
    """A minimal FTPS client: AUTH TLS, anonymous login, PBSZ 0, PROT P, passive mode; data
    connections resume the control connection's session."""

    def __init__(self, server, protect_data=True, timeout=120):
        plain = socket.create_connection(("127.0.0.1", server.port), timeout=timeout)
        plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = plain
        self.buffer = b""
        self.reply()
        assert self.command("AUTH TLS").startswith("234")
        self.sock = CONTEXT.wrap_socket(plain, server_hostname="localhost")
        # vsftpd with no_anon_password logs anonymous in at USER.
        if self.command("USER anonymous").startswith("331"):
            assert self.command("PASS bench@example.org").startswith("230")
        if protect_data:
            assert self.command("PBSZ 0").startswith("200")
            assert self.command("PROT P").startswith("200")

    def reply(self):
        while True:
            while b"\r\n" not in self.buffer:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise ConnectionError("closed")
                self.buffer += chunk
            line, _, self.buffer = self.buffer.partition(b"\r\n")
            if line[:3].isdigit() and line[3:4] == b" ":
                return line.decode("latin-1")

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def data_connection(self, command):
        reply = self.command("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        plain = socket.create_connection((".".join(numbers[:4]), int(numbers[4]) * 256 + int(numbers[5])),
                                         timeout=120)
        assert self.command(command).startswith("150"), command
        return CONTEXT.wrap_socket(plain, server_hostname="localhost", session=self.sock.session)

    def retrieve(self, name, buffer):
        data = self.data_connection(f"RETR {name}")
        assert data.session_reused and data.cipher()[0] == SUITE, data.cipher()
        view, total = memoryview(buffer), 0
        while True:
            n = data.recv_into(view)
            if n == 0:
                break
            total += n
        data.close()
        assert self.reply().startswith("226"), name
        return total

    def store(self, name, path, buffer):
        data = self.data_connection(f"STOR {name}")
        with open(path, "rb") as source:
            while True:
                n = source.readinto(buffer)
                if not n:
                    break
                data.sendall(memoryview(buffer)[:n])
        data.unwrap()  # close_notify: both servers wait for it or for the close
        data.close()
        assert self.reply().startswith("226"), name

    def quit(self):
        try:
            self.command("QUIT")
        finally:
            self.sock.close()


BUFFER = bytearray(4 * MIB)


def timed(server, action):
    client = Client(server)
    client.command("TYPE I")
    try:
        start = time.monotonic()
        action(client)
        return time.monotonic() - start
    finally:
        client.quit()


def retr(server, _root, _source):
    def run(client):
        if client.retrieve("pub/big.bin", BUFFER) != GIB:
            raise SystemExit(f"{server.name}: short RETR")
    return GIB / timed(server, run)


def stor(server, root, source):
    name = f"up/in-{time.monotonic_ns()}.bin"
    seconds = timed(server, lambda c: c.store(name, source, BUFFER))
    assert (root / name).stat().st_size == GIB
    os.remove(root / name)
    return GIB / seconds


def small(server, count):
    """(files per second, server CPU per file, client CPU per file) for `count` RETRs of
    4 KiB over one control connection, each a protected data connection."""
    client = Client(server)
    client.command("TYPE I")
    buffer = bytearray(64 * 1024)
    try:
        server_before, client_before = tree_cpu_seconds(server.proc.pid), time.process_time()
        start = time.monotonic()
        for i in range(count):
            if client.retrieve(f"pub/small/s{i % SMALL_FILES:04d}.bin", buffer) != SMALL:
                raise SystemExit(f"{server.name}: short RETR of a small file")
        elapsed = time.monotonic() - start
        server_cpu = tree_cpu_seconds(server.proc.pid) - server_before
        client_cpu = time.process_time() - client_before
    finally:
        client.quit()
    return count / elapsed, server_cpu / count, client_cpu / count


# A login session that has not ended after this long counts as failed (and is not retried).
SESSION_TIMEOUT = 20


def logins(server, sessions):
    """(sessions per second, failed sessions) with CLIENT_THREADS sessions under way at any
    time. Only sessions that ended with 221 count."""
    per_thread = sessions // CLIENT_THREADS
    done, failed = [], []

    def worker():
        for _ in range(per_thread):
            try:
                Client(server, protect_data=False, timeout=SESSION_TIMEOUT).quit()
                done.append(1)
            except Exception as e:  # counted; a server that drops sessions shows it in the table
                failed.append(e)

    threads = [threading.Thread(target=worker) for _ in range(CLIENT_THREADS)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(per_thread * SESSION_TIMEOUT * 2)
    elapsed = time.monotonic() - started
    if any(t.is_alive() for t in threads):
        raise SystemExit(f"{server.name}: login sessions did not end")
    return len(done) / elapsed, len(failed)


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if theirs else "n/a"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", help="directory holding velmorad (a build directory also works)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sessions", type=int, default=1000, help="login sessions per run and server")
    parser.add_argument("--small", type=int, default=1000, help="small-file RETRs per run and server (0: none)")
    parser.add_argument("--only-small", action="store_true", help="the small-file row alone")
    args = parser.parse_args()
    bin_dir = binary_dir(args.bin)
    if not shutil.which(VSFTPD):
        raise SystemExit("vsftpd missing: run VELMORA_BENCH=1 scripts/bootstrap")
    if args.sessions < CLIENT_THREADS:
        raise SystemExit(f"--sessions must be at least {CLIENT_THREADS}: each of the {CLIENT_THREADS} client "
                         "threads runs an equal share")

    shm = Path("/dev/shm")
    in_memory = shm.is_dir() and shutil.disk_usage(shm).free > 3 * GIB
    base = Path(tempfile.mkdtemp(prefix="velmora-tls-bench-", dir=shm if in_memory else None))
    os.chmod(base, 0o755)
    load_before = os.getloadavg()
    results = {}
    failures = {"velmorad": 0, "vsftpd": 0}
    try:
        root, work = base / "tree", base / "work"
        (root / "pub").mkdir(parents=True)
        (root / "up").mkdir()
        os.chmod(root / "up", 0o777)
        work.mkdir()
        block = os.urandom(MIB)
        with open(root / "pub" / "big.bin", "wb") as f:
            for _ in range(0 if args.only_small else GIB // MIB):
                f.write(block)
        (root / "pub" / "small").mkdir()
        for i in range(SMALL_FILES):
            (root / "pub" / "small" / f"s{i:04d}.bin").write_bytes(os.urandom(SMALL))
        source = base / "upload.bin"
        shutil.copyfile(root / "pub" / "big.bin", source)
        cert, key = make_certificate(work)
        servers = []
        try:
            servers.append(start_velmorad_tls(bin_dir, root, work, cert, key))
            servers.append(start_vsftpd_tls(root, work, cert, key))
            for label, measure in [] if args.only_small else [("RETR", retr), ("STOR", stor)]:
                samples = {s.name: [] for s in servers}
                for _ in range(args.runs):
                    for server in servers:
                        samples[server.name].append(measure(server, root, source))
                for server in servers:
                    results[(label, server.name)] = samples[server.name]
            samples = {s.name: [] for s in servers}
            for _ in range(0 if args.only_small else 3):
                for server in servers:
                    rate, lost = logins(server, args.sessions)
                    samples[server.name].append(rate)
                    failures[server.name] += lost
            for server in servers:
                results[("logins", server.name)] = samples[server.name]
            for _ in range(args.runs if args.small > 0 else 0):
                for server in servers:
                    rate, server_cpu, client_cpu = small(server, args.small)
                    results.setdefault(("small", server.name), []).append(rate)
                    results.setdefault(("small server CPU", server.name), []).append(server_cpu)
                    results.setdefault(("small client CPU", server.name), []).append(client_cpu)
        finally:
            for server in servers:
                server.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)
    load_after = os.getloadavg()

    print(f"TLS 1.3, {SUITE}, P-256 certificate; files on {'tmpfs' if in_memory else 'disk'}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"velmorad: {servers[0].download_path}")
    print()
    print("| benchmark | velmorad | vsftpd | velmorad / vsftpd |")
    print("|---|---:|---:|---:|")
    rows = [("RETR", "MB/s", 1e6), ("STOR", "MB/s", 1e6), ("logins", "sessions/s", 1),
            ("small", "files/s", 1), ("small server CPU", "µs", 1e-6), ("small client CPU", "µs", 1e-6)]
    for label, unit, scale in rows:
        if not results.get((label, "velmorad")):
            continue
        ours = statistics.median(results[(label, "velmorad")])
        theirs = statistics.median(results[(label, "vsftpd")])
        name = {"RETR": "RETR 1 GiB, PROT P", "STOR": "STOR 1 GiB, PROT P",
                "logins": f"TLS login sessions, {CLIENT_THREADS} at once",
                "small": f"{args.small} RETRs of 4 KiB, PROT P, one session",
                "small server CPU": "server CPU per small file", "small client CPU": "client CPU per small file",
                }[label]
        print(f"| {name} | {ours / scale:,.0f} {unit} | {theirs / scale:,.0f} {unit} | {ratio(ours, theirs)} |")
    print()
    if not args.only_small:
        print(f"Login sessions that failed (no reply within {SESSION_TIMEOUT} s): " +
              ", ".join(f"{name} {count} of {3 * (args.sessions // CLIENT_THREADS) * CLIENT_THREADS}"
                        for name, count in failures.items()))
    scales = {label: scale for label, _, scale in rows}
    for key_, values in results.items():
        if not values:
            continue
        print(f"  {key_[0]:16} {key_[1]:9} runs: " + ", ".join(f"{v / scales[key_[0]]:,.0f}" for v in values))


if __name__ == "__main__":
    # The client's own OpenSSL is held to TLS 1.3 and one suite; this must be in place before
    # the ssl module is loaded, so the script starts itself once more with the config set.
    if "VELMORA_TLS_BENCH_CLIENT" not in os.environ:
        with tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False) as conf:
            conf.write(CLIENT_OPENSSL_CONF)
        try:
            env = dict(os.environ, OPENSSL_CONF=conf.name, VELMORA_TLS_BENCH_CLIENT="1")
            sys.exit(subprocess.run([sys.executable, *sys.argv], env=env).returncode)
        finally:
            os.unlink(conf.name)
    sys.exit(main())
