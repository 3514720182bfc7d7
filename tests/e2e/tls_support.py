"""Helpers of the FTP-over-TLS tests: certificates made with the openssl command, a daemon
with TLS on, ftplib clients with and without the reuse of the control connection's session,
and a control connection on a raw socket that turns into TLS after AUTH."""
import os
import socket
import ssl
import subprocess
from pathlib import Path

import ftplib

from conftest import free_port, wait_for
from daemon import _listening
from transfer_support import TREE_USERS, DIRS, USER

PASSWORD_USER = "p"
PASSWORD = "secret"
# "secret" under the fixed salt the tests' profiles use for crypt entries.
PASSWORD_HASH = "1e2t/54SMHA"


def make_certificate(directory: Path, name="server", days=2, rsa=False):
    """A self-signed certificate for localhost and its key (mode 600), EC P-256 or with `rsa`
    RSA 2048; (cert, key) paths."""
    directory.mkdir(parents=True, exist_ok=True)
    cert, key = directory / f"{name}.crt", directory / f"{name}.key"
    kind = ["-newkey", "rsa:2048"] if rsa else ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    subprocess.run(["openssl", "req", "-x509", *kind,
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", str(days),
                    "-subj", "/CN=localhost"], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


def make_expired_certificate(directory: Path):
    """A self-signed certificate valid only on 1 January 2020, made with `openssl ca`, which
    takes explicit dates."""
    directory.mkdir(parents=True, exist_ok=True)
    key, csr, cert = directory / "old.key", directory / "old.csr", directory / "old.crt"
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    (directory / "index.txt").write_text("")
    (directory / "serial").write_text("01\n")
    (directory / "ca.cnf").write_text(
        "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
        "default_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n")
    subprocess.run(["openssl", "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", str(key),
                    "-in", str(csr), "-out", str(cert), "-startdate", "20200101000000Z",
                    "-enddate", "20200102000000Z"], check=True, capture_output=True, cwd=directory)
    return cert, key


def client_context(maximum=None):
    """A client context that accepts the self-signed certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if maximum is not None:
        context.maximum_version = maximum
    return context


def start_tls(daemon_factory, certificate, args=(), implicit=False, **options):
    """A daemon with TLS from the certificate, the transfer tree of transfer_support, a
    password user, the command log at level 3 with replies and the user log on. With
    `implicit`, also an implicit TLS port (d.implicit_port)."""
    cert, key = certificate
    users = dict(TREE_USERS)
    users[PASSWORD_USER] = {"pass": PASSWORD_HASH, "rt": "/c", "rd": "/c", "wd": "/c/write"}
    extra = [f"--tls-cert={cert}", f"--tls-key={key}"]
    implicit_port = free_port() if implicit else None
    if implicit:
        extra.append(f"--tls-implicit-port={implicit_port}")
    d = daemon_factory(users=users, args=["-f", "-u", "-c3r", *args, *extra], **options)
    d.implicit_port = implicit_port
    # The implicit port's listener starts beside the other one; wait until it listens too.
    if implicit:
        assert wait_for(lambda: _listening(implicit_port)), "the implicit TLS port does not listen"
    for name in DIRS:
        (d.root / "c" / name).mkdir(exist_ok=True)
    return d


class SessionReusingFTP(ftplib.FTP_TLS):
    """ftplib's FTP_TLS does not offer the control connection's session on data connections;
    this one does, as curl and lftp do."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class ForeignSessionFTP(ftplib.FTP_TLS):
    """Offers another control connection's session on its data connections."""
    foreign_session = None

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.foreign_session)
        return conn, size


def tls_login(d, cls=SessionReusingFTP, context=None, user=USER, password="x", port=None, implicit=False,
              source=None):
    """An FTP_TLS client after AUTH TLS (or on the implicit port: TLS from the start), login
    and PROT P; from the address `source` when given (its data connections too)."""
    ftp = cls(context=context or client_context(), source_address=(source, 0) if source else None)
    if implicit:
        plain = socket.create_connection(("127.0.0.1", port or d.implicit_port), timeout=20)
        ftp.host, ftp.port, ftp.af = "127.0.0.1", port or d.implicit_port, plain.family
        ftp.sock = ftp.context.wrap_socket(plain, server_hostname="localhost")
        ftp.file = ftp.sock.makefile("r", encoding=ftp.encoding)
        ftp.welcome = ftp.getresp()
    else:
        ftp.connect("127.0.0.1", port or d.port, timeout=20)
        ftp.auth()
    d.clients.append(ftp)
    ftp.login(user, password)
    ftp.prot_p()
    return ftp


def start_tls_on(raw, context=None):
    """Turns a RawClient's control connection into TLS after a 234."""
    assert not raw.buffer
    raw.sock = (context or client_context()).wrap_socket(raw.sock, server_hostname="localhost")
    return raw
