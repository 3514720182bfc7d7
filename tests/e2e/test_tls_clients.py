"""FTP over TLS with real clients: curl (explicit and implicit), lftp and ftplib, in passive
and active mode, types A and I, compared byte for byte; data connections that do not resume
their own control connection's session are refused with 522."""
import io
import os
import shutil
import ssl
import threading
import subprocess

import ftplib
import pytest

from conftest import wait_for
from tls_support import (ForeignSessionFTP, PASSWORD, PASSWORD_USER, SessionReusingFTP, client_context,
                         make_certificate, start_tls, tls_login)
from test_transfer_clients import SAMPLE, curl_round_trip
from transfer_support import USER, ascii_wire, disk

MODES = [pytest.param(True, id="passive"), pytest.param(False, id="active")]


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("cert"))


@pytest.fixture
def daemon(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, implicit=True)
    disk(d, "pub/sample.bin").write_bytes(SAMPLE)
    return d


def curl_version():
    first = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split()
    return tuple(int(part) for part in first[1].split(".")[:3])


# curl 7.87 and 7.88 (Debian 12's) accept an active data connection but never start TLS on
# it, so both sides wait (curl/curl#10666, fixed in 8.0). lftp and ftplib cover active mode.
CURL_ACTIVE_TLS_BROKEN = (7, 87, 0) <= curl_version() < (8, 0, 0)


def data_was_protected(d):
    log = d.log()
    return "PROT P\r\n" in log and "200 PROT P: data connections are protected." in log


@pytest.mark.parametrize("passive_mode", MODES)
@pytest.mark.parametrize("implicit", [False, True], ids=["explicit", "implicit"])
def test_curl(daemon, tmp_path, passive_mode, implicit):
    if not passive_mode and CURL_ACTIVE_TLS_BROKEN:
        pytest.skip("this curl never starts TLS on an active data connection (curl/curl#10666)")
    if implicit:
        base, tls = f"ftps://127.0.0.1:{daemon.implicit_port}", []
    else:
        base, tls = f"ftp://127.0.0.1:{daemon.port}", ["--ssl-reqd"]
    mode = [] if passive_mode else ["--ftp-port", "127.0.0.1"]
    common = ["curl", "-sS", "-k", *tls, "--max-time", "60", "--user", f"{USER}:x", "--ftp-method", "nocwd", *mode]
    curl_round_trip(daemon, tmp_path, common, base, "write/curl.bin")
    listing = subprocess.run([*common, "-l", f"{base}/pub/"], check=True, capture_output=True).stdout
    assert set(listing.split()) == {b"pub/sample.bin", b"pub/lines.txt"}
    assert data_was_protected(daemon)


@pytest.mark.skipif(shutil.which("lftp") is None, reason="lftp is not installed")
@pytest.mark.parametrize("passive_mode", MODES)
def test_lftp_forced_tls(daemon, tmp_path, passive_mode):
    source = tmp_path / "source.bin"
    source.write_bytes(SAMPLE)
    script = "; ".join([
        "set ftp:ssl-force true", "set ftp:ssl-protect-data true", "set ssl:verify-certificate no",
        f"set ftp:passive-mode {'on' if passive_mode else 'off'}", "set ftp:port-ipv4 127.0.0.1",
        "set ftp:use-feat off", "set net:max-retries 1", "set net:timeout 20", "set xfer:clobber on",
        f"get pub/sample.bin -o {tmp_path}/got.bin",
        f"get -a pub/sample.bin -o {tmp_path}/got-a.bin",
        f"put {source} -o write/lftp.bin",
        "bye",
    ])
    result = subprocess.run(["lftp", "-u", f"{USER},x", "-p", str(daemon.port), "-e", script, "127.0.0.1"],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "got.bin").read_bytes() == SAMPLE
    assert (tmp_path / "got-a.bin").read_bytes() == ascii_wire(SAMPLE).replace(b"\r\n", b"\n")
    assert disk(daemon, "write/lftp.bin").read_bytes() == SAMPLE
    assert "AUTH TLS" in daemon.log() and data_was_protected(daemon)


@pytest.mark.parametrize("passive_mode", MODES)
@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3], ids=["tls1.2", "tls1.3"])
def test_ftplib_with_session_reuse(daemon, passive_mode, version):
    ftp = tls_login(daemon, context=client_context(maximum=version))
    assert ftp.sock.version() == {ssl.TLSVersion.TLSv1_2: "TLSv1.2", ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version]
    ftp.set_pasv(passive_mode)
    got = bytearray()
    assert ftp.retrbinary("RETR pub/sample.bin", got.extend) == "226 Transfer complete."
    assert bytes(got) == SAMPLE
    ftp.voidcmd("TYPE A")
    conn = ftp.transfercmd("RETR pub/sample.bin")
    wire = b"".join(iter(lambda: conn.recv(65536), b""))
    conn.unwrap()
    conn.close()
    assert ftp.voidresp() == "226 Transfer complete."
    assert wire == ascii_wire(SAMPLE)
    # ftplib ends an upload with close_notify and waits for the server's.
    assert ftp.storbinary("STOR write/up.bin", io.BytesIO(SAMPLE)) == "226 Transfer complete."
    assert disk(daemon, "write/up.bin").read_bytes() == SAMPLE
    # Larger than every buffer on the way (256 KiB file blocks, write buffer and read-ahead),
    # and not a multiple of any of them or of the 16 KiB record.
    big = os.urandom(3 * 1024 * 1024 + 12345)
    disk(daemon, "pub/big.bin").write_bytes(big)
    got = bytearray()
    assert ftp.retrbinary("RETR pub/big.bin", got.extend) == "226 Transfer complete."
    assert bytes(got) == big
    assert ftp.storbinary("STOR write/big.bin", io.BytesIO(big)) == "226 Transfer complete."
    assert disk(daemon, "write/big.bin").read_bytes() == big
    assert sorted(ftp.nlst("pub")) == ["pub/big.bin", "pub/sample.bin"]
    ftp.quit()


# Who offers the session of another control connection (the victim's, user u at 127.0.0.1) on
# a data connection: (user, client address, resumed). Only the same user at the same address
# may, as rclone's pooled connections do.
FOREIGN_SESSIONS = [
    (PASSWORD_USER, "127.0.0.1", False),
    (USER, "127.0.0.2", False),
    (USER, "127.0.0.1", True),
]


def test_data_connections_bound_to_their_own_session(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate)
    disk(d, "pub/sample.bin").write_bytes(SAMPLE)
    owner = tls_login(d)
    assert owner.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."

    # Plain ftplib makes a full handshake on the data connection: refused.
    plain = tls_login(d, cls=ftplib.FTP_TLS)
    with pytest.raises(ftplib.error_perm, match="^522 Data connection refused: it must resume this "
                                                "control connection's TLS session."):
        plain.retrbinary("RETR pub/sample.bin", lambda _: None)
    # A client that offers the session of another control connection, with either protocol
    # version: refused unless it is the same user at the same address.
    for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
        for user, address, resumed in FOREIGN_SESSIONS:
            context = client_context(maximum=version)
            victim = tls_login(d, context=context)
            assert victim.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."
            thief = tls_login(d, cls=ForeignSessionFTP, context=context, user=user,
                              password=PASSWORD if user == PASSWORD_USER else "x", source=address)
            thief.foreign_session = victim.sock.session
            if resumed:
                assert thief.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."
            else:
                with pytest.raises(ftplib.error_perm, match="^522 "):
                    thief.retrbinary("RETR pub/sample.bin", lambda _: None)
            # Both control connections go on.
            assert thief.voidcmd("NOOP").startswith("200")
            assert victim.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."
            # Once the victim has gone, its sessions are nobody's.
            closed = d.log().count("Connection closed")
            victim.quit()
            assert wait_for(lambda: d.log().count("Connection closed") > closed)
            with pytest.raises(ftplib.error_perm, match="^522 "):
                thief.retrbinary("RETR pub/sample.bin", lambda _: None)
            thief.quit()
    assert "TLS on the data connection refused: the data connection did not resume" in d.log()
    # Nothing else was uploaded or broken on the way; the owner still transfers.
    assert owner.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."


def test_a_sibling_still_logging_in_is_waited_for(daemon_factory, certificate):
    """A pooling client's data connection may offer the session of a sibling control
    connection whose login is still under way: the daemon waits for that login and decides
    by it; a sibling that never logs in (or as another user) still gets nothing."""
    d = start_tls(daemon_factory, certificate)
    disk(d, "pub/sample.bin").write_bytes(SAMPLE)
    context = client_context()
    for later_login, served in (((USER, "x"), True), ((PASSWORD_USER, PASSWORD), False), (None, False)):
        sibling = ftplib.FTP_TLS(context=context)
        sibling.connect("127.0.0.1", d.port, timeout=20)
        sibling.auth()
        sibling.voidcmd("NOOP")  # a reply over TLS: the session's ticket has arrived
        user = tls_login(d, cls=ForeignSessionFTP, context=context)
        user.foreign_session = sibling.sock.session
        login = threading.Timer(0.5, sibling.login, later_login) if later_login else None
        if login:
            login.start()
        try:
            if served:
                assert user.retrbinary("RETR pub/sample.bin", lambda _: None) == "226 Transfer complete."
            else:
                with pytest.raises(ftplib.error_perm, match="^522 "):
                    user.retrbinary("RETR pub/sample.bin", lambda _: None)
        finally:
            if login:
                login.join(20)
        assert user.voidcmd("NOOP").startswith("200")
        user.quit()
        sibling.quit()


def test_session_reuse_can_be_turned_off_for_old_clients(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, args=["--tls-no-session-reuse"])
    disk(d, "pub/sample.bin").write_bytes(SAMPLE)
    ftp = tls_login(d, cls=ftplib.FTP_TLS)
    got = bytearray()
    assert ftp.retrbinary("RETR pub/sample.bin", got.extend) == "226 Transfer complete."
    assert bytes(got) == SAMPLE


def test_logs_over_tls(daemon):
    ftp = tls_login(daemon, user=PASSWORD_USER, password=PASSWORD)
    ftp.retrbinary("RETR pub/sample.bin", lambda _: None)
    ftp.quit()
    plain = daemon.connect()
    plain.login(USER, "x")
    plain.quit()
    # The record of a session is written as its connection ends.
    assert wait_for(lambda: daemon.user_log.read_bytes().count(b"User u from") == 1)
    user_log = daemon.user_log.read_bytes()
    assert user_log.count(b"Protection: TLSv1.3, data protected\r\n") == 1
    assert user_log.count(b"Protection: none\r\n") == 1
    log = daemon.wait_log("Connection closed")
    # The password never reaches the command log, over TLS as in the clear.
    assert PASSWORD not in log and "PASS" not in log
    assert "TLS downloads: " in log


def rclone_tls(d, tmp_path, *args):
    """rclone with explicit TLS and its default parallelism (4 transfers, 8 checkers): its
    pooled connections share one TLS session cache, so data connections often resume the
    session of another control connection of the same login."""
    env = dict(os.environ, RCLONE_CONFIG=str(tmp_path / "rclone.conf"),
               RCLONE_CONFIG_TLS_TYPE="ftp", RCLONE_CONFIG_TLS_HOST="127.0.0.1",
               RCLONE_CONFIG_TLS_PORT=str(d.port), RCLONE_CONFIG_TLS_USER=USER,
               RCLONE_CONFIG_TLS_EXPLICIT_TLS="true", RCLONE_CONFIG_TLS_NO_CHECK_CERTIFICATE="true",
               RCLONE_CONFIG_TLS_PASS=subprocess.run(["rclone", "obscure", "x"], capture_output=True,
                                                     text=True, check=True).stdout.strip())
    result = subprocess.run(["rclone", "--low-level-retries", "1", "--retries", "1", *args], env=env,
                            capture_output=True, timeout=180)
    assert result.returncode == 0, result.stderr.decode()[-3000:]
    return result.stdout.decode()


def tree(top):
    return {str(p.relative_to(top)): p.read_bytes() for p in sorted(top.rglob("*")) if p.is_file()}


@pytest.mark.skipif(shutil.which("rclone") is None, reason="rclone is not installed")
def test_rclone_copy_and_sync_over_explicit_tls(daemon, tmp_path):
    local = tmp_path / "local"
    (local / "inner").mkdir(parents=True)
    for i in range(12):
        (local / ("inner" if i % 3 == 0 else ".") / f"f{i}.bin").write_bytes(os.urandom(1000 + 7919 * i))
    rclone_tls(daemon, tmp_path, "copy", str(local), "tls:write/copy")
    remote = disk(daemon, "write/copy")
    assert tree(remote) == tree(local)
    down = tmp_path / "down"
    rclone_tls(daemon, tmp_path, "copy", "tls:write/copy", str(down))
    assert tree(down) == tree(local)
    (local / "f1.bin").unlink()
    (local / "inner" / "f0.bin").write_bytes(b"changed")
    (local / "new.txt").write_bytes(b"new")
    rclone_tls(daemon, tmp_path, "sync", str(local), "tls:write/copy")
    assert tree(remote) == tree(local)
    rclone_tls(daemon, tmp_path, "sync", "tls:pub", str(down))
    assert tree(down) == tree(disk(daemon, "pub"))
    assert data_was_protected(daemon)
    assert "did not resume" not in daemon.log()
