"""Bad input never takes the daemon down or leaks threads or descriptors."""
import random
import resource
import socket
import struct
import threading
import time

from conftest import wait_for

CONNECTIONS = 320
WORKERS = 8


def garbage_client(port, kind, rng):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
        if kind == "vanish":                      # gone before the greeting is read
            return
        if kind == "reset-half-line":             # half a line, then a reset
            s.sendall(b"RETR half-a-li")
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        s.recv(4096)
        if kind == "random":
            for _ in range(rng.randint(1, 5)):
                s.sendall(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 600))))
        elif kind == "ff":
            for _ in range(5):
                s.sendall(b"\xff" * rng.randint(1, 300))
        elif kind == "overlong":
            s.sendall(b"USER " + b"A" * 5000 + b"\r\n")
        elif kind == "commands":
            s.sendall(b"HELP\r\nSITE HELP\r\n")
            s.sendall(b"TYPE L 99999999999999999999\r\n")
            s.sendall(b"SITE IDLE 0xffffffffffff\r\n")
            s.sendall(b"ALLO -1\r\nQUIT\r\n")
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
    except OSError:
        pass
    finally:
        s.close()


def test_garbage_storm_leaves_no_threads_or_descriptors(daemon_factory):
    d = daemon_factory(args=["-c3r"])
    threads = d.thread_count()  # at rest: every thread that is not a connection's
    probe = d.raw()
    assert probe.command("NOOP") == b"200 NOOP command successful.\r\n"
    probe.command("QUIT")
    assert wait_for(lambda: d.status().endswith("Users:0"))
    # A connection thread posts its last count just before it ends and closes its socket.
    assert wait_for(lambda: d.thread_count() <= threads)
    fds = d.fd_count()

    kinds = ["vanish", "reset-half-line", "random", "ff", "overlong", "commands"]

    def worker(seed):
        rng = random.Random(seed)
        for i in range(CONNECTIONS // WORKERS):
            garbage_client(d.port, kinds[(seed + i) % len(kinds)], rng)

    pool = [threading.Thread(target=worker, args=(seed,)) for seed in range(WORKERS)]
    started = time.monotonic()
    for t in pool:
        t.start()
    for t in pool:
        t.join(120)
    assert not any(t.is_alive() for t in pool)
    assert time.monotonic() - started < 120

    raw = d.raw()
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    raw.command("QUIT")
    assert wait_for(lambda: d.status().endswith("Users:0"), timeout=30)
    # At most the resting counts: on a busy machine the probe's own thread may still have been
    # ending while they were sampled, and a leak only ever adds.
    assert wait_for(lambda: d.thread_count() <= threads and d.fd_count() <= fds, timeout=30), \
        (d.thread_count(), threads, d.fd_count(), fds)
    assert d.proc.poll() is None
    log = d.log()
    # A client that reset before its thread asked for its address is logged as a failed
    # peer name lookup instead of a connect; every one of them is closed.
    assert log.count("Connection closed") == CONNECTIONS + 2
    assert log.count("Connection from") + log.count("Get peername failed") == CONNECTIONS + 2


def _soft_descriptor_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for row in f:
            if row.startswith("Max open files"):
                return int(row.split()[3])
    return None


def test_past_the_descriptor_limit_clients_are_answered_421_at_once(daemon_factory):
    soft, hard = 32, 48
    d = daemon_factory(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard)))
    # The soft limit is raised to the hard one at start: sessions are not capped at 1,024.
    assert _soft_descriptor_limit(d.pid) == hard
    held = []
    refusals = []
    for _ in range(hard + 10):                    # more than the daemon can hold, bounded
        raw = d.raw(read_greeting=False, timeout=10)
        started = time.monotonic()
        first = raw.reply()
        if first.startswith(b"220 "):
            held.append(raw)
            continue
        refusals.append((first, time.monotonic() - started, raw.closed_by_peer(timeout=5)))
        raw.close()
        if len(refusals) == 3:
            break
    # Sessions up to the limit were greeted; past it each client hears 421 and is closed at
    # once, where it used to wait unanswered in the listening queue until its own time-out.
    assert len(held) >= hard - 24, len(held)
    assert len(refusals) == 3, (len(held), refusals)
    for reply, waited, closed in refusals:
        assert reply == b"421 Service not available, too many users currently\r\n"
        assert waited < 2.0 and closed
    assert d.wait_log("Out of descriptors (limit 48)")
    assert d.log().count("Out of descriptors") == 1   # said once, not once per client
    for raw in held[:5]:
        raw.close()
    # Once sessions end, new clients are served again.
    assert wait_for(lambda: d.fd_count() < hard - 3)
    raw = d.raw(timeout=20)
    assert raw.greeting.startswith(b"220 ")
    assert raw.command("NOOP") == b"200 NOOP command successful.\r\n"
    for other in held[5:]:
        other.close()