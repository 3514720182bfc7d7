"""FTP over TLS, the protocol side: the order of AUTH, PBSZ and PROT and what AUTH resets;
--tls=required; the classic dialect and --tls=off without TLS commands; faults during and
around handshakes; certificates and keys refused at start."""
import os
import socket
import ssl
import time
import warnings

import pytest

from conftest import wait_for
from tls_support import (PASSWORD, PASSWORD_USER, client_context, make_certificate, make_expired_certificate,
                         start_tls, start_tls_on, tls_login)
from transfer_support import USER, ActiveListener, disk, parse_227


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("cert"))


def protected_retrieve(raw, name):
    """PASV and RETR on a TLS control connection, the data connection resuming its session:
    (150 reply, data, final reply)."""
    host, port = parse_227(raw.command("PASV"))
    with socket.create_connection((host, port), timeout=10) as plain:
        first = raw.command(f"RETR {name}")
        if not first.startswith(b"150"):
            return first, b"", first
        data_sock = raw.sock.context.wrap_socket(plain, server_hostname="localhost", session=raw.sock.session)
        data = b"".join(iter(lambda: data_sock.recv(65536), b""))
    return first, data, raw.reply()


def test_auth_pbsz_prot_order_and_a_fresh_session(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate)
    disk(d, "pub/file.txt").write_bytes(b"one\ntwo\n")
    raw = d.raw()
    assert raw.command("PBSZ 0") == b"503 PBSZ needs a protected control connection: send AUTH TLS first.\r\n"
    assert raw.command("PROT P") == b"503 PROT needs PBSZ first: send PBSZ 0.\r\n"
    assert raw.command("AUTH KERBEROS_V4") == b"504 AUTH KERBEROS_V4 is not supported; use AUTH TLS.\r\n"
    # What is set up in the clear: a login, a directory, a type, a data port.
    assert raw.command(f"USER {USER}").endswith(b"230 User u logged in.\r\n")
    assert raw.command("CWD pub").startswith(b"250")
    assert raw.command("TYPE I").startswith(b"200")
    old_port = parse_227(raw.command("PASV"))[1]
    assert raw.command("AUTH tls") == b"234 AUTH TLS OK: proceed with the TLS handshake.\r\n"
    start_tls_on(raw)
    # ... is forgotten after AUTH.
    assert raw.command("PWD") == b"530 Login with USER first.\r\n"
    assert raw.command("AUTH TLS") == b"503 TLS is already in use on this connection.\r\n"
    assert raw.command("PROT P") == b"503 PROT needs PBSZ first: send PBSZ 0.\r\n"
    assert raw.command("PBSZ 16384") == b"200 PBSZ=0\r\n"
    for level, reply in [("S", b"536 PROT S is not supported; use PROT P or PROT C.\r\n"),
                         ("E", b"536 PROT E is not supported; use PROT P or PROT C.\r\n"),
                         ("X", b"504 PROT X is unknown; use PROT P or PROT C.\r\n"),
                         ("p", b"200 PROT P: data connections are protected.\r\n")]:
        assert raw.command(f"PROT {level}") == reply, level
    assert raw.command("CCC") == b"502 CCC is declined: the control connection stays protected.\r\n"
    assert raw.command(f"USER {USER}").endswith(b"230 User u logged in.\r\n")
    assert raw.command("PWD") == b'257 "/" is the current directory.\r\n'
    # FEAT names the TLS commands; STAT's listing goes over the protected control connection.
    feat = raw.command("FEAT")
    assert all(b" %s\r\n" % word in feat for word in (b"AUTH SSL", b"AUTH TLS", b"PBSZ", b"PROT")), feat
    status = raw.command("STAT pub")
    assert status.startswith(b"213-Status of pub:\r\n") and b"file.txt\r\n" in status, status
    assert status.endswith(b"213 End of status\r\n")
    first, data, final = protected_retrieve(raw, "pub/file.txt")
    # Type A again: the line ends go out as CR LF.
    assert (first, data, final) == (b"150 Opening ASCII mode data connection\r\n", b"one\r\ntwo\r\n",
                                    b"226 Transfer complete.\r\n")
    # The passive port of before AUTH was closed: nobody can connect to it any more.
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", old_port), timeout=5).close()
    assert raw.command("QUIT").startswith(b"221")


def test_tls_required(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, args=["--tls=required"])
    disk(d, "pub/file.bin").write_bytes(b"\x00\x01" * 1000)
    raw = d.raw()
    refusal = b"530 TLS is required on this server: send AUTH TLS before logging in.\r\n"
    assert raw.command(f"USER {USER}") == refusal
    assert raw.command(f"PASS {PASSWORD}") == refusal
    assert raw.command("LIST") == b"530 Login with USER first.\r\n"
    assert raw.command("AUTH TLS").startswith(b"234")
    start_tls_on(raw)
    assert raw.command(f"USER {PASSWORD_USER}").startswith(b"331")
    assert raw.command(f"PASS {PASSWORD}").endswith(b"230 User p logged in.\r\n")
    # Data in the clear are refused before any data connection is made.
    assert raw.command("PASV").startswith(b"227")
    assert raw.command("RETR pub/file.bin") == b"521 Data connections must be protected: send PBSZ 0 and PROT P.\r\n"
    assert raw.command("PBSZ 0") == b"200 PBSZ=0\r\n"
    assert raw.command("PROT C").startswith(b"200")
    assert raw.command("LIST") == b"521 Data connections must be protected: send PBSZ 0 and PROT P.\r\n"
    assert raw.command("PROT P").startswith(b"200")
    raw.command("TYPE I")
    first, data, final = protected_retrieve(raw, "pub/file.bin")
    assert first.startswith(b"150") and data == b"\x00\x01" * 1000 and final == b"226 Transfer complete.\r\n"
    # An upload whose client closes without close_notify (common with TLS 1.3) is complete.
    host, port = parse_227(raw.command("PASV"))
    with socket.create_connection((host, port), timeout=10) as plain:
        assert raw.command("STOR write/up.bin").startswith(b"150")
        data_sock = raw.sock.context.wrap_socket(plain, server_hostname="localhost", session=raw.sock.session)
        data_sock.sendall(b"uploaded" * 5000)
        data_sock.close()  # no unwrap(): the TCP connection just ends
    assert raw.reply() == b"226 Transfer complete.\r\n"
    assert disk(d, "write/up.bin").read_bytes() == b"uploaded" * 5000


@pytest.mark.parametrize("args, auth_reply", [
    (["--classic"], b"502 Unknown command\r\n"),
    (["--tls=off"], b"502 AUTH is not available: TLS is not enabled on this server.\r\n"),
    ([], b"502 AUTH is not available: TLS is not enabled on this server.\r\n"),
], ids=["classic", "tls-off", "no-certificate"])
def test_no_tls(daemon_factory, args, auth_reply):
    d = daemon_factory(users={USER: {"rt": "/c"}}, args=["-c3", *args])
    raw = d.raw()
    assert raw.command("AUTH TLS") == auth_reply
    assert b"AUTH" not in raw.command("FEAT")
    if "--classic" in args:
        for word in ("PBSZ 0", "PROT P", "CCC"):
            assert raw.command(word) == b"502 Unknown command\r\n", word
        assert "Unknown Cmd:PBSZ 0" in d.wait_log("Unknown Cmd:CCC")
    # Logins in the clear go on as before.
    assert raw.command(f"USER {USER}").endswith(b"230 User u logged in.\r\n")


def rest_state(d):
    """Threads and descriptors of an idle daemon, the lowest of a few samples."""
    samples = []
    for _ in range(5):
        samples.append((d.thread_count(), d.fd_count()))
        time.sleep(0.05)
    return min(t for t, _ in samples), min(f for _, f in samples)


def test_garbage_instead_of_a_client_hello(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, implicit=True)
    tls_login(d).quit()  # OpenSSL's one-time set-up is behind us
    threads, fds = rest_state(d)
    garbage = [b"GET / HTTP/1.0\r\n\r\n", b"\x16\x03\x01\x00\x05hello", bytes(range(256)) * 4, b"USER u\r\n"]
    for payload in garbage:
        raw = d.raw()
        assert raw.command("AUTH TLS").startswith(b"234")
        raw.send(payload)
        assert raw.closed_by_peer(), payload
        # The same on the implicit port, where the garbage is the first thing sent.
        with socket.create_connection(("127.0.0.1", d.implicit_port), timeout=10) as s:
            s.sendall(payload)
            s.settimeout(10)
            try:
                while s.recv(65536):
                    pass
            except ConnectionResetError:
                pass
    log = d.wait_log("TLS handshake failed")
    assert log.count("TLS handshake failed: ") == 2 * len(garbage)
    assert "hello" not in log and "HTTP" not in log
    assert wait_for(lambda: d.thread_count() <= threads and d.fd_count() <= fds, timeout=20), \
        (d.thread_count(), threads, d.fd_count(), fds)
    ftp = tls_login(d)
    assert ftp.nlst() is not None
    ftp.quit()


def test_a_stalled_handshake_ends_at_the_idle_time_out(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, args=["-t2"], implicit=True)
    threads, fds = rest_state(d)
    raw = d.raw()
    assert raw.command("AUTH TLS").startswith(b"234")
    hello_start = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"  # a record that never completes
    started = time.monotonic()
    raw.send(hello_start)
    silent = socket.create_connection(("127.0.0.1", d.implicit_port), timeout=10)
    assert raw.closed_by_peer(timeout=10)
    assert 1.5 < time.monotonic() - started < 8
    silent.settimeout(10)
    assert silent.recv(1) == b""
    silent.close()
    # The two connections end on their own threads, in either order and (under a slow
    # sanitizer) well apart: wait for both lines rather than for the first.
    stalled = "TLS handshake failed: handshake not completed in time"
    assert wait_for(lambda: d.log().count(stalled) >= 2, timeout=20)
    assert d.log().count(stalled) == 2
    assert wait_for(lambda: d.thread_count() <= threads and d.fd_count() <= fds, timeout=20)


def test_implicit_connections_count_against_the_user_limit(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, args=["-n1", "-t30"], implicit=True)
    # A client that stalls in the handshake holds the one place like an idle one.
    silent = socket.create_connection(("127.0.0.1", d.implicit_port), timeout=10)
    assert wait_for(lambda: "1:Connection from" in d.log())
    raw = d.raw()
    assert raw.greeting == b"421 Service not available, too many users currently\r\n"
    # Over the limit on the implicit port: closed without a word in the clear.
    with socket.create_connection(("127.0.0.1", d.implicit_port), timeout=10) as refused:
        refused.settimeout(10)
        assert refused.recv(100) == b""
    silent.close()
    assert wait_for(lambda: "1:Connection closed" in d.log())
    ftp = tls_login(d, port=d.implicit_port, implicit=True)
    assert ftp.pwd() == "/"


def test_certificates_and_keys_checked_at_start(daemon_factory, certificate, tmp_path):
    cert, key = certificate
    other_cert, other_key = make_certificate(tmp_path / "other", "other")
    old_cert, old_key = make_expired_certificate(tmp_path / "old")
    open_key = tmp_path / "open.key"
    open_key.write_bytes(key.read_bytes())
    os.chmod(open_key, 0o644)
    cases = [
        ([f"--tls-cert={old_cert}", f"--tls-key={old_key}"], 1,
         f"velmorad: the TLS certificate {old_cert} expired on Jan  2 00:00:00 2020 GMT"),
        ([f"--tls-cert={cert}", f"--tls-key={other_key}"], 1,
         f"velmorad: the TLS key {other_key} does not belong to the certificate {cert}"),
        ([f"--tls-cert={cert}", f"--tls-key={open_key}"], 1,
         f"velmorad: the TLS key {open_key} can be read by others than the daemon's user (mode 0644); "
         "make it readable by the owner only (chmod 600)"),
        ([f"--tls-cert={tmp_path}/missing.crt", f"--tls-key={key}"], 1,
         f"velmorad: cannot load the TLS certificate {tmp_path}/missing.crt: "),
        (["--tls=required"], 2, "velmorad: --tls=required needs a certificate: --tls-cert=FILE (and --tls-key=FILE)"),
        (["--tls=maybe"], 2, 'velmorad: option --tls takes off, optional or required, not "maybe"'),
        ([f"--tls-cert={cert}", f"--tls-key={key}", "--tls-ciphers=NO-SUCH-CIPHER"], 2,
         'velmorad: option --tls-ciphers names no cipher OpenSSL can use: "NO-SUCH-CIPHER"'),
        ([f"--tls-cert={cert}", "--tls-implicit-port=70000"], 2,
         'velmorad: option --tls-implicit-port takes a port from 1 to 65535, not "70000"'),
        ([f"--tls-cert={cert}", f"--tls-key={key}", "--classic", "--tls=optional"], 2,
         "velmorad: --classic has no TLS: leave out --tls and --tls-implicit-port"),
        (["--tls-implicit-port=990"], 2, "velmorad: --tls-implicit-port needs TLS: give --tls-cert=FILE"),
    ]
    for args, code, message in cases:
        d = daemon_factory(args=args, wait=False)
        assert d.wait_exit() == code, (args, d.stderr())
        assert d.stderr().startswith(message), (args, d.stderr())


def test_narrowed_ciphers(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate,
                  args=["--tls-ciphers=TLS_AES_128_GCM_SHA256:ECDHE-ECDSA-AES128-GCM-SHA256"])
    for version, cipher in [(ssl.TLSVersion.TLSv1_3, "TLS_AES_128_GCM_SHA256"),
                            (ssl.TLSVersion.TLSv1_2, "ECDHE-ECDSA-AES128-GCM-SHA256")]:
        ftp = tls_login(d, context=client_context(maximum=version))
        assert ftp.sock.cipher()[0] == cipher
        ftp.quit()
    # TLS 1.1 and older are never spoken.
    context = client_context()
    context.set_ciphers("DEFAULT:@SECLEVEL=0")  # lets this client offer TLS 1.1 at all
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_1
    raw = d.raw()
    assert raw.command("AUTH TLS").startswith(b"234")
    with pytest.raises(ssl.SSLError, match="ALERT_PROTOCOL_VERSION"):
        start_tls_on(raw, context)


# A client that offers only this TLS 1.2 suite: is it taken? RSA key exchange, CBC and SHA-1
# MACs only when --tls-ciphers widens the list.
TLS12_SUITES = [
    ([], "AES128-SHA", False),                     # RSA key exchange, CBC, SHA-1
    ([], "AES256-GCM-SHA384", False),              # RSA key exchange, AEAD
    ([], "ECDHE-RSA-AES128-SHA", False),           # forward secret, but CBC with SHA-1
    ([], "ECDHE-RSA-AES128-SHA256", False),        # forward secret, CBC
    ([], "ECDHE-RSA-AES128-GCM-SHA256", True),
    ([], "ECDHE-RSA-CHACHA20-POLY1305", True),
    ([], "DHE-RSA-AES256-GCM-SHA384", True),
    (["--tls-ciphers=DEFAULT:@SECLEVEL=0"], "AES128-SHA", True),
]


@pytest.fixture(scope="module")
def rsa_certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("rsa"), rsa=True)


@pytest.mark.parametrize("args, suite, taken", TLS12_SUITES)
def test_tls12_takes_only_forward_secret_aead_suites(daemon_factory, rsa_certificate, args, suite, taken):
    d = start_tls(daemon_factory, rsa_certificate, args=args)
    context = client_context(maximum=ssl.TLSVersion.TLSv1_2)
    context.set_ciphers(f"{suite}:@SECLEVEL=0")
    raw = d.raw()
    assert raw.command("AUTH TLS").startswith(b"234")
    if not taken:
        with pytest.raises(ssl.SSLError):
            start_tls_on(raw, context)
        return
    start_tls_on(raw, context)
    assert raw.sock.cipher()[0] == suite
    assert raw.command("NOOP").startswith(b"200")


def hold_data_connection_silent(raw, passive_mode):
    """Opens the data connection of a RETR (passive, or active to our own listener) and never
    begins TLS on it; the socket."""
    if passive_mode:
        host, port = parse_227(raw.command("PASV"))
        data = socket.create_connection((host, port), timeout=30)
        raw.send("RETR pub/file.txt\r\n")
        return data
    listener = ActiveListener()
    assert raw.command(listener.port_command()).startswith(b"200")
    raw.send("RETR pub/file.txt\r\n")
    data, _ = listener.accept()
    return data


@pytest.mark.parametrize("passive_mode", [True, False], ids=["passive", "active"])
def test_data_connection_without_a_handshake_gets_425(daemon_factory, certificate, passive_mode):
    # curl 7.87 and 7.88 accept an active protected data connection and never begin TLS on it.
    d = start_tls(daemon_factory, certificate, args=["-t60"])
    disk(d, "pub/file.txt").write_bytes(b"one\ntwo\n")
    raw = d.raw(timeout=30)
    assert raw.command("AUTH TLS").startswith(b"234")
    start_tls_on(raw)
    assert raw.command(f"USER {USER}").endswith(b"230 User u logged in.\r\n")
    assert raw.command("PBSZ 0").startswith(b"200") and raw.command("PROT P").startswith(b"200")
    data = hold_data_connection_silent(raw, passive_mode)
    started = time.monotonic()
    assert raw.reply().startswith(b"150")
    assert raw.reply() == b"425 Can't open data connection.\r\n"
    assert 8 < time.monotonic() - started < 20     # 10 s, far below the idle time-out
    data.settimeout(10)
    assert data.recv(1) == b""                      # the daemon gave the connection up
    data.close()
    assert "1:TLS on the data connection not begun in 10 seconds" in d.log()
    # The session goes on, and a transfer that does begin TLS works.
    first, got, final = protected_retrieve(raw, "pub/file.txt")
    assert (got, final) == (b"one\r\ntwo\r\n", b"226 Transfer complete.\r\n")


def test_lines_sent_in_the_clear_behind_auth_are_dropped(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate)
    raw = d.raw()
    # One segment: AUTH and a login in the clear that a man in the middle could have added.
    raw.send(f"AUTH TLS\r\nUSER {USER}\r\n")
    assert raw.reply().startswith(b"234")
    start_tls_on(raw)
    assert raw.command("PWD") == b"530 Login with USER first.\r\n"
    assert raw.command(f"USER {USER}").endswith(b"230 User u logged in.\r\n")


def test_a_record_that_stalls_after_the_handshake_ends_at_the_idle_time_out(daemon_factory, certificate):
    d = start_tls(daemon_factory, certificate, args=["-t2"])
    raw = d.raw()
    assert raw.command("AUTH TLS").startswith(b"234")
    start_tls_on(raw)
    # The head of an application data record of 64 bytes, then 10 of them, beside the TLS layer.
    beside = socket.socket(fileno=os.dup(raw.sock.fileno()))
    started = time.monotonic()
    beside.sendall(b"\x17\x03\x03\x00\x40" + b"x" * 10)
    beside.settimeout(10)
    try:
        while beside.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass
    beside.close()
    assert time.monotonic() - started < 8
    assert wait_for(lambda: "1:Connection closed" in d.log())
