"""A real velmorad for end-to-end tests.

    def test_noop(daemon_factory):
        d = daemon_factory(args=["-c3r"])        # started, listening, on its own port
        ftp = d.connect()                         # ftplib.FTP, greeting read
        assert ftp.voidcmd("NOOP") == "200 NOOP command successful."
        raw = d.raw()                             # RawClient on a plain socket
        assert raw.command("SYST") == b"215 UNIX type:OS/2\\r\\n"
        assert "1:NOOP" in d.log()                # the command log, decoded as Latin-1

Each Daemon lives in its own directory (`root`): profile `velmorad.ini`, run directory `run/`
(VELMORAD_RUNDIR), logs `ftpCmd.log`, `transfer.log`, `ftpUser.log`, drive c at `root/c`
unless `drives` says otherwise, standard output and error in `stdout.txt` / `stderr.txt`.
The options the fixture adds (-p, -I, -C, -F, -U, -o) come after the test's `args`; since
the leftmost of two equal options wins, a test's own option always takes precedence.
The daemon listens on port 0, a port the system chooses, and writes it to `run/port`
(--port-file), where the fixture reads it: no test ever races another for a free port.

The `daemon_factory` fixture (conftest.py) stops every daemon it started, by PID, and fails
the test when a sanitizer reported anything on the daemon's standard error.
"""
import ftplib
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

from conftest import BIN, EXPECT_SANDBOX, seccomp_state, wait_for, write_profile

START_TIMEOUT = 20.0
STOP_TIMEOUT = 15.0


def _listening(port):
    """True when some socket listens on the TCP port (read from /proc, without connecting, so
    no connection and no serial number is used up). Daemons report their own port through
    --port-file; this is for a port a test names in advance (the implicit TLS port)."""
    wanted = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for row in f:
                    fields = row.split()
                    if fields[1].endswith(wanted) and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


class RawClient:
    """A control connection on a plain socket, for bytes that ftplib would not send."""

    def __init__(self, port, read_greeting=True, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.greeting = self.reply() if read_greeting else None

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def line(self):
        """One line with its CR LF; b"" when the daemon closed the connection."""
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                rest, self.buffer = self.buffer, b""
                return rest
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def reply(self):
        """A whole reply, continuation lines included, as the bytes received."""
        data = b""
        while True:
            line = self.line()
            data += line
            if not line or (len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" "):
                return data

    def command(self, text):
        """Sends text + CR LF and returns the reply's bytes."""
        self.send((text if isinstance(text, bytes) else text.encode("latin-1")) + b"\r\n")
        return self.reply()

    def closed_by_peer(self, timeout=10.0):
        """True when the daemon closes the connection within timeout (data still arriving
        is read and dropped)."""
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Daemon:
    def __init__(self, root, users=None, args=(), drives=None, greeting=None, profile=None,
                 env=None, wait=True, ini=None, port_format="{}", object_window=True,
                 **popen_kwargs):
        """users: {name: {key: value}} written as applications "U<name>".
        profile: more {app: {key: value}} written before the users.
        greeting: text or bytes of a greeting file, given with -d.
        drives: VELMORAD_DRIVES; default "c=<root>/c".
        wait: wait until the port listens (False for starts that do not listen).
        ini: use this profile file (another daemon's, to see what it stored), or a
             PostgreSQL URI (a str "postgresql://...").
        port_format: how port 0 is written behind -p ("0x{:x}" for hexadecimal).
        object_window: add -o (no terminal title; come-to-front shows nothing).
        popen_kwargs: for subprocess.Popen, e.g. pass_fds or stdout (default: stdout.txt)."""
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.rundir = self.root / "run"
        self.rundir.mkdir(exist_ok=True)
        (self.root / "c").mkdir(exist_ok=True)
        if isinstance(ini, str) and "://" in ini:
            self.ini = ini  # a profile database: the test fills it itself
        else:
            self.ini = Path(ini) if ini else self.root / "velmorad.ini"
        self.command_log = self.root / "ftpCmd.log"
        self.transfer_log = self.root / "transfer.log"
        self.user_log = self.root / "ftpUser.log"
        self.status_file = self.rundir / "velmorad.status"
        self.port_file = self.rundir / "port"
        self.port = None
        apps = dict(profile or {})
        apps.update({"U" + name: keys for name, keys in (users or {}).items()})
        if apps:
            write_profile(self.ini, apps)
        extra = []
        if greeting is not None:
            path = self.root / "greeting.msg"
            path.write_bytes(greeting if isinstance(greeting, bytes) else greeting.encode("latin-1"))
            extra.append(f"-d{path}")
        self.args = [*args, *extra, "-p" + port_format.format(0), f"-I{self.ini}",
                     f"-C{self.command_log}", f"-F{self.transfer_log}", f"-U{self.user_log}",
                     f"--port-file={self.port_file}"]
        if object_window:
            self.args.append("-o")
        self.env = dict(os.environ, VELMORAD_RUNDIR=str(self.rundir),
                        VELMORAD_DRIVES=drives if drives is not None else f"c={self.root / 'c'}")
        self.env.pop("NOTIFY_SOCKET", None)
        self.env.update(env or {})
        self.clients = []
        self.expect_sigsys = False   # a test that plants a forbidden call sets it
        self.proc = self.start_process(self.args, **popen_kwargs)
        self.pid = self.proc.pid
        if wait and not wait_for(lambda: self.port_file.exists() or self.proc.poll() is not None,
                                 START_TIMEOUT):
            self.stop()
            raise RuntimeError("velmorad did not start listening")
        if wait and self.proc.poll() is not None:
            raise RuntimeError(f"velmorad ended at start: {self.stderr()}")
        if wait:
            self.port = int(self.port_file.read_text())
            self.check_sandbox()

    def sandbox_expected(self):
        """Whether this start should run under the filter: the build's default is on and the
        test chose no other mode."""
        return EXPECT_SANDBOX and not any(a.startswith("--sandbox=") and a != "--sandbox=on" for a in self.args)

    def check_sandbox(self):
        """The filter goes on right after the port file is written; a daemon that should be
        under it and is not fails the test (every thread is checked)."""
        if not self.sandbox_expected():
            return

        def confined():
            try:
                return all(seccomp_state(f"{self.pid}/task/{tid}")[0] == 2
                           for tid in os.listdir(f"/proc/{self.pid}/task"))
            except (FileNotFoundError, ProcessLookupError):
                return self.proc.poll() is not None

        assert wait_for(confined, START_TIMEOUT), "velmorad is not under its system-call filter"

    def start_process(self, args, **kwargs):
        """Runs velmorad with this daemon's environment (another start in the same run
        directory, for instance). Output goes to files so it can never block the daemon."""
        n = len(list(self.root.glob("stdout*.txt")))
        suffix = "" if n == 0 else str(n)
        with open(self.root / f"stdout{suffix}.txt", "wb") as out, \
                open(self.root / f"stderr{suffix}.txt", "wb") as err:
            kwargs.setdefault("stdin", subprocess.DEVNULL)
            kwargs.setdefault("stdout", out)
            return subprocess.Popen([str(BIN / "velmorad"), *args], stderr=err,
                                    env=self.env, cwd=self.root, **kwargs)

    def run_second(self, args, timeout=30, **kwargs):
        """A second start in the same run directory (with this daemon's profile); returns its
        exit code."""
        proc = self.start_process([*args, f"-I{self.ini}"], **kwargs)
        return proc.wait(timeout)

    def connect(self, timeout=10.0):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=timeout)
        self.clients.append(ftp)
        return ftp

    def raw(self, read_greeting=True, timeout=10.0):
        client = RawClient(self.port, read_greeting, timeout)
        self.clients.append(client)
        return client

    def log(self):
        """The command log so far."""
        return self.command_log.read_bytes().decode("latin-1") if self.command_log.exists() else ""

    def wait_log(self, text, timeout=10.0):
        """Waits until the command log holds text; returns the log."""
        wait_for(lambda: text in self.log(), timeout)
        return self.log()

    def status(self):
        return self.status_file.read_text(encoding="latin-1") if self.status_file.exists() else None

    def stderr(self):
        return b"".join(p.read_bytes() for p in sorted(self.root.glob("stderr*.txt"))).decode("latin-1")

    def _tcp_rows(self):
        """The daemon's TCP sockets of both families (a dual-stack listener's are in tcp6)."""
        rows = []
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{self.pid}/net/{table}") as f:
                next(f)
                rows += [row.split() for row in f]
        return rows

    def listens_on(self, port):
        """True while one of the daemon's own sockets listens on the TCP port (another
        process on the machine may take a port the daemon gave up: a connect cannot tell)."""
        inodes = set()
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{self.pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        return any(fields[1].endswith(f":{port:04X}") and fields[3] == "0A" and fields[9] in inodes
                   for fields in self._tcp_rows())

    def unread(self, sock):
        """Bytes the daemon has not read yet on its end of the connection whose client end
        is `sock`; None when there is no such connection."""
        client_port = sock.getsockname()[1]
        daemon_port = sock.getpeername()[1]
        for fields in self._tcp_rows():
            if fields[1].endswith(f":{daemon_port:04X}") and fields[2].endswith(f":{client_port:04X}"):
                return int(fields[4].split(":")[1], 16)
        return None

    def has_read(self, sock):
        """True once the daemon has taken every byte sent to it on this connection."""
        return self.unread(sock) == 0

    def waiting_to_be_accepted(self):
        """Connections in the listening socket's queue that the daemon has not accepted."""
        for fields in self._tcp_rows():
            if fields[1].endswith(f":{self.port:04X}") and fields[3] == "0A":
                return int(fields[4].split(":")[1], 16)
        return 0

    def thread_count(self):
        return len(os.listdir(f"/proc/{self.pid}/task"))

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def wait_exit(self, timeout=STOP_TIMEOUT):
        """The exit code once the daemon ended by itself, or None."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def restart(self):
        """Starts velmorad again on the same tree, profile and run directory (after stop() or
        a kill); waits until it listens."""
        self.port_file.unlink(missing_ok=True)
        self.proc = self.start_process(self.args)
        self.pid = self.proc.pid
        if not wait_for(lambda: self.port_file.exists() or self.proc.poll() is not None, START_TIMEOUT):
            self.stop()
            raise RuntimeError("velmorad did not start listening")
        if self.proc.poll() is not None:
            raise RuntimeError(f"velmorad ended at start: {self.stderr()}")
        self.port = int(self.port_file.read_text())
        self.check_sandbox()

    def stop(self):
        """SIGTERM (an orderly close), then SIGKILL when it does not end in time; by PID.
        Returns the exit code."""
        for client in self.clients:
            try:
                client.close()
            except Exception:
                pass
        self.clients = []
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(STOP_TIMEOUT)
        return self.proc.returncode
