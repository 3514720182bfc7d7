"""A farm on one machine: PostgreSQL holds the profile, two velmorad nodes (127.0.0.2 and
127.0.0.3) share one drive directory, HAProxy on 127.0.0.1 balances the control connections
with PROXY protocol v2 and sends each node's passive port range to that node, and the client
speaks from 127.0.0.9."""
import contextlib
import json
import random
import re
import ftplib
import io
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import binary, ephemeral_low, free_port, stop_process, wait_for, write_profile
from daemon import Daemon
from pg_cluster import pg_cluster  # noqa: F401  (fixture)

HASH_SESAME = "SKuAlnhh/hs"   # "sesame"
CLIENT = "127.0.0.9"
NODES = ("127.0.0.2", "127.0.0.3")
BALANCER = "127.0.0.1"


def client_name():
    """What a node's resolver calls the client (the dotted form when it has no name)."""
    try:
        return socket.gethostbyaddr(CLIENT)[0]
    except OSError:
        return CLIENT


class HAProxy:
    """HAProxy in TCP mode in front of the nodes, run in the foreground and stopped by PID."""

    def __init__(self, root, nodes, ranges):
        path = shutil.which("haproxy") or "/usr/sbin/haproxy"
        if not os.path.exists(path):
            pytest.skip("HAProxy (Debian package haproxy) is not installed")
        self.port = free_port()
        servers = "\n".join(
            f"    server node{i} {address}:{port} send-proxy-v2 check check-send-proxy inter 300ms fall 1 rise 1"
            for i, (address, port) in enumerate(nodes, 1))
        data = "".join(f"""
frontend data{i}
    bind {BALANCER}:{low}-{high}
    default_backend data{i}
backend data{i}
    server node{i} {address}
""" for i, ((address, _), (low, high)) in enumerate(zip(nodes, ranges), 1))
        config = root / "haproxy.cfg"
        config.write_text(f"""global
    maxconn 2000
defaults
    mode tcp
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    retries 2
    option redispatch
frontend ftp_control
    bind {BALANCER}:{self.port}
    default_backend nodes
backend nodes
    balance roundrobin
    option tcp-check
    tcp-check expect string 220
{servers}
{data}""")
        self.log = open(root / "haproxy.log", "wb")
        self.proc = subprocess.Popen([path, "-db", "-f", str(config)], stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_for(lambda: self._listening() or self.proc.poll() is not None, 20):
            raise RuntimeError("haproxy did not start")
        if self.proc.poll() is not None:
            raise RuntimeError((root / "haproxy.log").read_text())

    def _listening(self):
        with socket.socket() as s:
            return s.connect_ex((BALANCER, self.port)) == 0

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class EpsvFTP(ftplib.FTP):
    """ftplib asks for EPSV only over IPv6; this one always does."""

    def makepasv(self):
        return ftplib.parse229(self.sendcmd("EPSV"), self.sock.getpeername())


def free_range(count=10):
    """`count` consecutive ports free on the balancer's address, below the ephemeral range (see
    free_port)."""
    top = max(ephemeral_low(), 11000 + count)
    for _ in range(50):
        low = random.randrange(10000, top - count)
        sockets = []
        try:
            for port in range(low, low + count):
                s = socket.socket()
                sockets.append(s)
                s.bind((BALANCER, port))
            return low, low + count - 1
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free port range")


def connect(port, epsv=False, source=CLIENT):
    ftp = (EpsvFTP if epsv else ftplib.FTP)(source_address=(source, 0))
    ftp.connect(BALANCER, port, timeout=30)
    return ftp


def login(port, user="bob", password="sesame", epsv=False):
    """(reply to PASS or the error text, the open session or None)."""
    ftp = connect(port, epsv)
    try:
        ftp.sendcmd(f"USER {user}")
        return ftp.sendcmd(f"PASS {password}"), ftp
    except ftplib.error_perm as error:
        ftp.close()
        return str(error), None


def served(node):
    """How many client connections the node has greeted (its health checks not counted)."""
    return node.log().count(f"Connection from Addr:{CLIENT} Port:")


@contextlib.contextmanager
def running_farm(cluster, tmp_path, users, node_args=()):
    """Both nodes behind the balancer, serving `users` from the database."""
    seed = tmp_path / "seed.ini"
    write_profile(seed, users)
    copied = subprocess.run([binary("velmcopy"), str(seed), cluster.uri], capture_output=True, timeout=60)
    assert copied.returncode == 0, copied.stderr
    shared = tmp_path / "shared"  # the shared file system every node mounts at one path
    shared.mkdir()
    (shared / "readme.txt").write_bytes(b"farm\r\n" * 1000)
    nodes, balancer = [], None
    ranges = []
    while len(ranges) < len(NODES):
        candidate = free_range()
        if all(candidate[0] > high or candidate[1] < low for low, high in ranges):
            ranges.append(candidate)
    try:
        for address, (low, high) in zip(NODES, ranges):
            nodes.append(Daemon(tmp_path / address, ini=cluster.uri, drives=f"c={shared}",
                                args=["-c3r", "-u", "-t60", "--proxy-protocol=v2", f"--proxy-from={BALANCER}/32",
                                      f"--pasv-address={BALANCER}", f"--pasv-ports={low}-{high}", *node_args]))
        balancer = HAProxy(tmp_path, [(address, node.port) for address, node in zip(NODES, nodes)], ranges)
        # Both nodes up in HAProxy's eyes (its health checks are greeted by each one).
        assert wait_for(lambda: all("Connection from Addr:127.0.0.1 " in n.log() for n in nodes), 20)
        yield nodes, balancer, shared, ranges
    finally:
        if balancer:
            balancer.stop()
        for node in nodes:
            node.stop()
    for node in nodes:
        report = node.stderr()
        assert "Sanitizer" not in report and "runtime error" not in report, report


BOB = {"pass": HASH_SESAME, "rt": "/c", "rd": "/c", "wd": "/c", "ud": "/c"}


@pytest.fixture
def farm(pg_cluster, tmp_path):
    with running_farm(pg_cluster, tmp_path, {"Ubob": BOB}) as (nodes, balancer, shared, ranges):
        yield pg_cluster, nodes, balancer, shared, ranges


def test_farm(farm, tmp_path):
    cluster, nodes, balancer, shared, ranges = farm

    # Logins land on both nodes, and each node sees the client's real address.
    sessions = []
    for i in range(4):
        reply, ftp = login(balancer.port, epsv=i % 2 == 1)
        assert reply.startswith("230"), reply
        sessions.append(ftp)
    assert [served(n) for n in nodes] == [2, 2]

    # LIST, RETR and STOR through the balancer's data ranges, over PASV on one node and EPSV on
    # the other; an upload through one node is read through the other.
    first, second = sessions[0], sessions[1]
    listing_second = []
    second.retrlines("LIST", listing_second.append)
    assert any(line.endswith("readme.txt") for line in listing_second), listing_second
    listing = []
    first.retrlines("LIST", listing.append)
    assert any(line.endswith("readme.txt") for line in listing), listing
    data = io.BytesIO()
    first.retrbinary("RETR readme.txt", data.write)
    assert data.getvalue() == b"farm\r\n" * 1000
    first.storbinary("STOR up.bin", io.BytesIO(bytes(range(256)) * 64))
    back = io.BytesIO()
    second.retrbinary("RETR up.bin", back.write)
    assert back.getvalue() == bytes(range(256)) * 64
    for ftp in sessions:
        ftp.quit()
    # Each node announced the balancer and a port of its own range (where only HAProxy listens).
    for node, (low, high) in zip(nodes, ranges):
        log = node.log()
        assert "Entering Passive Mode (127,0,0,1," in log or "Entering Extended Passive Mode" in log
        ports = [int(p) for p in re.findall(r"Entering Extended Passive Mode \(\|\|\|(\d+)\|\)", log)]
        ports += [int(a) * 256 + int(b) for a, b in re.findall(r"Entering Passive Mode \(127,0,0,1,(\d+),(\d+)\)", log)]
        assert ports and all(low <= p <= high for p in ports), (ports, low, high)
    for node in nodes:
        log = node.wait_log("Connection closed")
        assert f"Connection from Addr:{CLIENT} Port:" in log
        assert wait_for(lambda: f"User bob from {client_name()}" in node.user_log.read_bytes().decode("latin-1"))

    # A node that is reached directly, past the balancer, greets nobody.
    direct = socket.create_connection((NODES[0], nodes[0].port), timeout=10, source_address=(CLIENT, 0))
    direct.settimeout(10)
    assert direct.recv(100) == b""
    direct.close()
    assert f"Connection from Addr:{CLIENT} closed: not a trusted balancer" in \
        nodes[0].wait_log("not a trusted balancer")

    # A password changed with velmpwd on the database holds on both nodes at once.
    changed = subprocess.run([binary("velmpwd"), f"-I{cluster.uri}", f"-T{tmp_path / 'TRUSERS.VLM'}"],
                             input=b"bob\nsecret\nsecret\n", capture_output=True, timeout=60)
    assert changed.stdout.endswith(b"Password successfully changed\n"), changed.stdout
    before = [served(n) for n in nodes]
    for _ in range(2):
        reply, ftp = login(balancer.port, password="secret")
        assert reply.startswith("230"), reply
        ftp.quit()
    assert [served(n) - b for n, b in zip(nodes, before)] == [1, 1]
    assert login(balancer.port, password="sesame")[0] == "530 Login failed."

    # The database stops for a moment: 530s, then logins again without restarting anything.
    outage_from = [len(n.log()) for n in nodes]
    cluster.stop()
    assert login(balancer.port, password="secret")[0] == "530 Login failed."
    cluster.start()
    assert wait_for(lambda: login(balancer.port, password="secret")[0].startswith("230"), timeout=30, step=0.5)
    time.sleep(1)  # connections that began during the outage have logged their line
    outage_to = [len(n.log()) for n in nodes]
    before = [served(n) for n in nodes]
    for _ in range(2):
        reply, ftp = login(balancer.port, password="secret")
        assert reply.startswith("230"), reply
        ftp.quit()
    assert all(served(n) > b for n, b in zip(nodes, before))

    # One node stops: new logins go to the other.
    nodes[0].stop()
    before = served(nodes[1])
    for _ in range(4):
        reply, ftp = login(balancer.port, password="secret")
        assert reply.startswith("230"), reply
        ftp.quit()
    assert served(nodes[1]) - before == 4

    # Serial numbers come from blocks of the database's counter: no number twice across the
    # nodes. (During the outage a node whose block ran out counted on by itself.)
    # Outside the outage the client opened 13 connections (4 sessions, 2 + 1 after velmpwd, 2 after
    # the outage, 4 on one node); HAProxy's health checks add a number that depends on timing.
    serials, from_client = [], 0
    for node, start, end in zip(nodes, outage_from, outage_to):
        log = node.log()
        for line in (log[:start] + log[end:]).splitlines():
            number, _, rest = line.partition(":")
            if rest.startswith("Connection from Addr:"):
                serials.append(int(number))
                from_client += rest.startswith(f"Connection from Addr:{CLIENT} Port:")
    assert from_client == 13
    assert len(serials) == len(set(serials)), sorted(serials)


LEASE = 6  # --session-lease of the nodes below: a renewal every 1.5 s
GUESSER = "127.0.0.10"


def try_login(port, user, password, source=CLIENT):
    """The last reply of a login (the greeting's when it is a refusal), and the session or None."""
    try:
        ftp = connect(port, source=source)
    except ftplib.Error as error:
        return str(error), None
    try:
        ftp.sendcmd(f"USER {user}")
        reply = ftp.sendcmd(f"PASS {password}")
        ftp.voidcmd("NOOP")  # the node shows the user from the next command on
        return reply, ftp
    except (ftplib.Error, EOFError, OSError) as error:
        ftp.close()
        return str(error), None


def farm_sessions(uri):
    listed = subprocess.run([binary("velmadm"), f"-I{uri}", "sessions", "--json"], capture_output=True, timeout=30)
    assert listed.returncode == 0, listed.stderr
    return [s for s in json.loads(listed.stdout) if s.get("user") == "lim"]


def ended(ftp):
    try:
        ftp.voidcmd("NOOP")
        return False
    except (ftplib.Error, EOFError, OSError):
        return True


def test_farm_sessions_and_bans_span_the_nodes(pg_cluster, tmp_path):
    users = {"Ubob": BOB, "Ulim": dict(BOB, users="2")}
    with running_farm(pg_cluster, tmp_path, users, [f"--session-lease={LEASE}", "--ban-after=4"]) as farm:
        nodes, balancer, _, _ = farm
        port = balancer.port
        too_many = '530 Too many of "lim" already logged in.'

        # Two sessions, one on each node: the third is refused on either node, though each
        # node holds only one.
        before = [served(n) for n in nodes]
        held = [try_login(port, "lim", "sesame")[1] for _ in range(2)]
        assert all(held)
        assert [served(n) - b for n, b in zip(nodes, before)] == [1, 1]
        for _ in range(2):
            assert try_login(port, "lim", "sesame")[0] == too_many
        assert [served(n) - b for n, b in zip(nodes, before)] == [2, 2]

        # velmadm given the database lists both nodes' sessions, and a kick written there is
        # carried out by the node that serves the session, which frees its place.
        assert wait_for(lambda: len(farm_sessions(pg_cluster.uri)) == 2, 15, 0.5)
        listed = farm_sessions(pg_cluster.uri)
        assert len({s["node"] for s in listed}) == 2, listed
        table = subprocess.run([binary("velmadm"), f"-I{pg_cluster.uri}", "sessions"], capture_output=True,
                               timeout=30, text=True).stdout.splitlines()
        assert table[0].split()[:3] == ["NODE", "SERIAL", "USER"], table
        assert {(line.split()[0], line.split()[1]) for line in table[1:] if line.split()[2] == "lim"} == \
            {(s["node"], str(s["serial"])) for s in listed}, table
        first = held[0].sock.getsockname()[1]
        mine = [s for s in listed if s["peer"] == CLIENT]
        assert len(mine) == 2
        # Which row is held[0]'s: the node that greeted its source port.
        owner = next(i for i, n in enumerate(nodes) if f"Addr:{CLIENT} Port:{first}" in n.log())
        node_pids = [n.pid for n in nodes]
        target = next(s for s in listed if s["node"].endswith(f":{node_pids[owner]}"))
        kick = subprocess.run([binary("velmadm"), f"-I{pg_cluster.uri}", "kick", str(target["serial"])],
                              capture_output=True, timeout=30)
        assert kick.returncode == 0, kick.stderr
        assert wait_for(lambda: ended(held[0]), 10, 0.3)
        assert not ended(held[1])
        assert "Session ended by the operator (velmadm kick)" in nodes[owner].wait_log("Session ended by the operator")
        reply, again = try_login(port, "lim", "sesame")
        assert reply.startswith("230"), reply
        by_user = subprocess.run([binary("velmadm"), f"-I{pg_cluster.uri}", "kick", "--user", "lim"],
                                 capture_output=True, timeout=30)
        assert by_user.returncode == 0 and by_user.stdout.startswith(b"2 sessions"), (by_user.stdout, by_user.stderr)
        assert wait_for(lambda: ended(held[1]) and ended(again), 10, 0.3)
        assert wait_for(lambda: farm_sessions(pg_cluster.uri) == [], 10, 0.5)

        # Names sent at once on both nodes: the check and the count of one never come between
        # those of another, so exactly two places are taken.
        barrier = threading.Barrier(6)

        def name_user(answers):
            ftp = connect(port)
            barrier.wait(10)
            try:
                answers.append((ftp.sendcmd("USER lim"), ftp))
            except ftplib.Error as error:
                answers.append((str(error), ftp))

        answers = []
        racers = [threading.Thread(target=name_user, args=(answers,)) for _ in range(6)]
        for racer in racers:
            racer.start()
        for racer in racers:
            racer.join(30)
        replies = sorted(reply for reply, _ in answers)
        assert replies == ["331 Password required for lim."] * 2 + [too_many] * 4, replies
        for _, ftp in answers:
            ftp.close()

        # A guesser who spreads over the nodes is banned at the farm's sum (two failures on each
        # node), and the ban earned on one node holds on the other; other addresses go on.
        for _ in range(4):
            assert try_login(port, "bob", "wrong", source=GUESSER)[0] == "530 Login failed."
        refusals = [try_login(port, "bob", "sesame", source=GUESSER)[0] for _ in range(2)]
        assert all(r.startswith("421 ") for r in refusals), refusals
        reply, ftp = try_login(port, "bob", "sesame")
        assert reply.startswith("230"), reply
        ftp.quit()

        # A node killed outright: its sessions hold their places until their lease runs out,
        # then the user logs in again on the node that is left.
        held = [try_login(port, "lim", "sesame")[1] for _ in range(2)]
        assert all(held)
        os.kill(nodes[0].pid, signal.SIGKILL)
        nodes[0].proc.wait(10)
        killed = time.monotonic()
        assert try_login(port, "lim", "sesame")[0] == too_many
        admitted = []

        def admitted_again():
            reply, ftp = try_login(port, "lim", "sesame")
            if ftp:
                admitted.append(ftp)
            return reply.startswith("230")

        assert wait_for(admitted_again, LEASE + 10, 0.5)
        assert time.monotonic() - killed < LEASE + 4

        # A node stopped in order gives its places back at once, not when its lease runs out.
        live = "SELECT count(*) FROM velmorad_sessions WHERE expires > now()"
        assert int(pg_cluster.sql(live)) >= 1
        nodes[1].stop()
        assert int(pg_cluster.sql(live)) == 0
        for ftp in held + admitted:
            ftp.close()
