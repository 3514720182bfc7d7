"""A throw-away PostgreSQL cluster for end-to-end tests.

    cluster = PgCluster()          # initdb in a new temp directory, started on a free port
    cluster.uri                    # postgresql://postgres@127.0.0.1:<port>/velmora
    cluster.sql("SELECT 1")        # psql, returns its output
    cluster.stop(); cluster.start()
    cluster.destroy()              # stopped and removed

PostgreSQL refuses to run as root: under root the server and its tools run as the
unprivileged system user "postgres" (from Debian's package), or "nobody", through setpriv.
The cluster lives in its own directory under /tmp (not pytest's tmp_path, whose parents
the unprivileged user cannot enter) and listens on 127.0.0.1 only. Every server is stopped
with pg_ctl, which signals the postmaster this cluster started (by its PID file).
"""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import free_port

DATABASE = "velmora"
START_TIMEOUT = 60


def _server_bin():
    """The bin directory of the newest installed PostgreSQL server, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return Path(found[-1]).parent if found else None


def require_postgresql():
    """The server's bin directory; skips the test when the server package is not installed."""
    bindir = _server_bin()
    if bindir is None:
        pytest.skip("the PostgreSQL server (Debian package postgresql) is not installed")
    return bindir


def _account():
    """(uid, gid) to run the server as: ourselves unless we are root."""
    if os.geteuid() != 0:
        return None
    for name in ("postgres", "nobody"):
        try:
            entry = pwd.getpwnam(name)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            continue
    pytest.skip("running as root and there is no unprivileged user (postgres, nobody) to run PostgreSQL as")


class PgCluster:
    def __init__(self):
        self.bindir = require_postgresql()
        self.account = _account()
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-pg-"))
        self.data = self.dir / "data"
        self.socket_dir = self.dir / "socket"
        self.socket_dir.mkdir()
        self.log = self.dir / "server.log"
        if self.account:
            os.chmod(self.dir, 0o700)
            for path in (self.dir, self.socket_dir):
                os.chown(path, *self.account)
        self.port = free_port()
        self.uri = f"postgresql://postgres@127.0.0.1:{self.port}/{DATABASE}"
        # SQL_ASCII stores every byte as given, as the profile file does.
        self._run("initdb", "-D", str(self.data), "-A", "trust", "-U", "postgres", "-E", "SQL_ASCII",
                  "--locale=C", "--no-sync")
        self.start()
        self._run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", DATABASE)

    def _command(self, tool, *args):
        command = [str(self.bindir / tool), *args]
        if self.account:
            uid, gid = self.account
            command = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--", *command]
        return command

    def _run(self, tool, *args, timeout=START_TIMEOUT, check=True):
        result = subprocess.run(self._command(tool, *args), capture_output=True, text=True, timeout=timeout,
                                cwd=self.dir, env=dict(os.environ, LC_ALL="C"))
        if check and result.returncode != 0:
            raise RuntimeError(f"{tool} failed: {result.stdout}{result.stderr}")
        return result

    def start(self):
        options = (f"-p {self.port} -k {self.socket_dir} -c listen_addresses=127.0.0.1 -c fsync=off "
                   f"-c max_connections=200")
        self._run("pg_ctl", "-D", str(self.data), "-o", options, "-l", str(self.log), "-w",
                  "-t", str(START_TIMEOUT), "start")

    def stop(self):
        # fast: open sessions are ended, as when a database server goes away.
        self._run("pg_ctl", "-D", str(self.data), "-m", "fast", "-w", "-t", str(START_TIMEOUT), "stop",
                  check=False)

    def sql(self, statement):
        """Runs one statement with psql; its unaligned output without the header."""
        result = self._run("psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", DATABASE,
                           "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", statement)
        return result.stdout

    def destroy(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def pg_cluster():
    """A started throw-away cluster with an empty database; removed when the test ends."""
    cluster = PgCluster()
    try:
        yield cluster
    finally:
        cluster.destroy()
