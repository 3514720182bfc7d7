"""Helpers shared by the benchmark scripts: ports, server start and stop, FTP replies, TLS
certificates, CPU time of a server's processes."""
import os
import signal
import socket
import sqlite3
import subprocess
import time
from pathlib import Path


def write_profile(path, rows):
    """A velmorad profile file holding `rows`, each (application, key, value)."""
    db = sqlite3.connect(path)
    with db:
        db.execute("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, "
                   "value TEXT NOT NULL, PRIMARY KEY (app, key))")
        db.executemany("INSERT INTO profile VALUES (?, ?, ?)", rows)
    db.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=20.0):
    """True once the server on `port` greets a client; False when it ends or the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.recv(4096)
                return True
        except OSError:
            time.sleep(0.05)
    return False


def read_reply(sock, timeout=10.0):
    """One whole FTP reply, continuation lines included."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
        if data.endswith(b"\r\n"):
            last = data[:-2].rsplit(b"\r\n", 1)[-1]
            if last[3:4] == b" ":
                return data
    raise TimeoutError("no reply")


def stop(proc):
    """Stops a server this benchmark started, by its PID."""
    if proc and proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(10)


def binary_dir(given):
    """The directory holding velmorad: the one given, or its bin/ (a build directory)."""
    found = Path(given).resolve()
    if not (found / "velmorad").exists():
        found = found / "bin"
    if not (found / "velmorad").exists():
        raise SystemExit(f"no velmorad in {given}")
    return found


def process_tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def memory_kib(pid):
    """(RSS, PSS) in KiB summed over the process tree."""
    rss = pss = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def percentile(values, p):
    """The p-th percentile of the values (nearest rank; they need not be sorted)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def tree_cpu_seconds(pid):
    """CPU time of a server's process tree so far (every thread's schedstat): vsftpd runs a
    session in processes of its own, velmorad in a thread."""
    total = 0
    for member in process_tree(pid):
        try:
            for task in os.listdir(f"/proc/{member}/task"):
                with open(f"/proc/{member}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def tree_cpu_seconds_with_ended(pid):
    """CPU time of a server's process tree so far, including what its ended threads and reaped
    processes spent (from /proc/PID/stat: utime, stime and the children's cutime, cstime, in
    clock ticks). tree_cpu_seconds counts live threads alone, which loses a session that has
    ended by the time it is read: a fork server's session process, velmorad's session thread."""
    ticks = 0
    for member in process_tree(pid):
        try:
            with open(f"/proc/{member}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def server_env():
    """The servers run with the system's OpenSSL settings, not the client's (a benchmark may
    hold its own client to one protocol and suite through OPENSSL_CONF)."""
    env = dict(os.environ)
    env.pop("OPENSSL_CONF", None)
    return env


def make_certificate(work):
    """A self-signed P-256 certificate and its key (mode 600) in `work`, valid two days."""
    cert, key = work / "server.crt", work / "server.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


class StartFailed(SystemExit):
    """A server did not come up; uncaught, it ends the benchmark with its message."""


class Server:
    """A server this benchmark started: its name, port and process; stop() ends it by its PID."""

    def __init__(self, name, port, proc):
        self.name, self.port, self.proc = name, port, proc

    def stop(self):
        stop(self.proc)


def start_velmorad(bin_dir, work, root, users, name="velmorad", tls=None, extra=()):
    """velmorad serving `root` as drive c (so /c is `root` in the profile), with `users` as
    {user: {profile key: value}}. tls: (certificate, key, mode) with mode "required" or
    "optional". The command log is the Server's `command_log`."""
    port = free_port()
    rundir = work / f"{name}-run"
    rundir.mkdir()
    ini = work / f"{name}.ini"
    write_profile(ini, [(f"U{user}", key, value) for user, keys in users.items() for key, value in keys.items()])
    command_log = work / f"{name}-ftpCmd.log"
    args = [str(bin_dir / "velmorad"), f"-p{port}", f"-I{ini}", f"-C{command_log}", "-o", *extra]
    if tls:
        cert, key, mode = tls
        args += [f"--tls={mode}", f"--tls-cert={cert}", f"--tls-key={key}"]
    env = dict(server_env(), VELMORAD_RUNDIR=str(rundir), VELMORAD_DRIVES=f"c={root}")
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_listening(port, proc, timeout=10.0):
        stop(proc)
        raise StartFailed(f"{name} did not start")
    server = Server(name, port, proc)
    server.command_log = command_log
    return server


VSFTPD = os.environ.get("VSFTPD_BIN", "/usr/sbin/vsftpd")


def vsftpd_tls_settings(cert, key, required):
    """vsftpd's TLS lines. required: logins and data connections of anonymous and local users
    must be protected, as velmorad's --tls=required has it; else TLS is offered. Either way a
    data connection must resume its control connection's session, as velmorad demands."""
    force = "YES" if required else "NO"
    return ["ssl_enable=YES", f"rsa_cert_file={cert}", f"rsa_private_key_file={key}", "allow_anon_ssl=YES",
            f"force_anon_logins_ssl={force}", f"force_anon_data_ssl={force}",
            f"force_local_logins_ssl={force}", f"force_local_data_ssl={force}",
            "require_ssl_reuse=YES", "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_tlsv1=YES"]


def start_vsftpd(work, settings, name="vsftpd", binary=None):
    """vsftpd in the foreground on 127.0.0.1 with `settings` (config lines) after the listener's
    own. Its startup errors ("500 OOPS") go to descriptor 0, so that is its log file, which
    the error names when it does not start."""
    port = free_port()
    conf, log = work / f"{name}.conf", work / f"{name}.log"
    conf.write_text("\n".join(["listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                               f"listen_port={port}", "background=NO", *settings, ""]))
    with open(log, "ab+") as out:
        proc = subprocess.Popen([binary or VSFTPD, str(conf)], env=server_env(), stdin=out, stdout=out,
                                stderr=out)
    if not wait_listening(port, proc, timeout=10.0):
        stop(proc)
        raise StartFailed(f"{name} did not start: {log.read_text(errors='replace').strip()[-300:]}")
    return Server(name, port, proc)
