"""Sessions up to the descriptor limit: what a fresh client sees with many sessions held, past
the limit, and when every held session speaks at once.

The daemon (a release build) starts with a soft descriptor limit of 1,024 and a hard one of
LIMIT (20,000, the hard limit of this machine's shells): the soft one is what a daemon gets
from a shell or a unit that sets nothing. One client process (epoll, non-blocking sockets, so
the client is not what limits the figures; its own CPU time is printed) then:

1. opens anonymous sessions, at most WINDOW logins in flight, until HELD are logged in;
   (the sessions are held by two client processes: one process may hold no more sockets than
   the daemon has descriptors);
2. times PROBES fresh clients one after another: connect to 220, USER/PASS, PASV + LIST of a
   directory of 50 files, QUIT (p50, p99, max);
3. opens more sessions until the daemon refuses one (or LIMIT + 200 tries), then times PROBES
   more clients from connect to the first reply (421 at once is the aim; a daemon that leaves
   them in the backlog makes them wait out the client's 5 s time-out);
4. sends NOOP on every held session at once and times each reply (p50, p99, max, wall);
5. reads the daemon's memory before and with the sessions (RSS, PSS per session).

With --baseline DIR another build (e.g. the previous release) runs the same steps after it,
and the two alternate for --rounds rounds. Loopback only; every loop is bounded.

With --soft 20000 both builds start with the whole limit, so a build that does not raise the
soft limit itself is compared at the same number of sessions.

Usage: bench_sessions.py <bin dir> [--held N] [--limit N] [--rounds R] [--baseline DIR] [--soft N]
                         [--daemon-arg ARG ...]
"""
import argparse
import errno
import ftplib
import multiprocessing
import os
import resource
import selectors
import socket
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from benchlib import binary_dir, free_port, memory_kib, percentile, stop, wait_listening, write_profile

WINDOW = 256
PROBES = 50
PAST_LIMIT_PROBES = 20
PHASE_SECONDS = 240
STALL_SECONDS = 10  # no session greeted or refused for this long: the rest wait in the backlog
PROBE_TIMEOUT = 5.0
SOFT_LIMIT = 1024


def soft_limit_of(pid):
    with open(f"/proc/{pid}/limits") as f:
        for row in f:
            if row.startswith("Max open files"):
                return int(row.split()[3])
    return None


class Session:
    """One control connection driven by the event loop: greeting, USER, PASS, then idle."""
    STEPS = [(b"220", b"USER anonymous\r\n"), (b"331", b"PASS bench@example.invalid\r\n"), (b"230", None)]

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.step = 0
        self.first_code = None

    def replies(self):
        """Whole final reply lines received so far (continuations skipped)."""
        out = []
        while b"\r\n" in self.buffer:
            line, _, self.buffer = self.buffer.partition(b"\r\n")
            if len(line) >= 4 and line[3:4] == b" ":
                out.append(line[:3])
        return out


def open_sessions(port, wanted, held, stop_at_refusal, budget):
    """Adds logged-in sessions to `held` until it has `wanted`; returns the first refusal's code
    (or None) and the number of connects tried."""
    selector = selectors.EpollSelector()
    in_flight = {}
    tried = 0
    refused = None
    deadline = time.monotonic() + PHASE_SECONDS
    last_progress = time.monotonic()
    while (len(held) < wanted or in_flight) and time.monotonic() < deadline:
        if time.monotonic() - last_progress > STALL_SECONDS:
            refused = refused or f"{len(in_flight)} unanswered for {STALL_SECONDS} s"
            break
        while (len(in_flight) < WINDOW and len(held) + len(in_flight) < wanted and tried < budget
               and refused is None):
            sock = socket.socket()
            sock.setblocking(False)
            err = sock.connect_ex(("127.0.0.1", port))
            if err not in (0, errno.EINPROGRESS):
                sock.close()
                refused = f"connect errno {err}"
                break
            tried += 1
            session = Session(sock)
            in_flight[sock.fileno()] = session
            selector.register(sock, selectors.EVENT_READ, session)
        if not in_flight:
            break
        for key, _ in selector.select(timeout=1):
            last_progress = time.monotonic()
            session = key.data
            try:
                chunk = session.sock.recv(4096)
            except OSError:
                chunk = b""
            done = not chunk
            session.buffer += chunk
            for code in session.replies():
                expected, send = Session.STEPS[session.step]
                if code != expected:
                    refused = refused or code.decode()
                    done = True
                    break
                if send:
                    session.sock.send(send)
                    session.step += 1
                else:
                    held.append(session.sock)
                    selector.unregister(session.sock)
                    del in_flight[session.sock.fileno()]
                    break
            if done and session.sock.fileno() in in_flight:
                selector.unregister(session.sock)
                del in_flight[session.sock.fileno()]
                session.sock.close()
                if stop_at_refusal:
                    refused = refused or "closed"
        if refused is not None and stop_at_refusal and not in_flight:
            break
    for session in in_flight.values():
        session.sock.close()
    selector.close()
    return refused, tried


def probe_logins(port):
    times = []
    for _ in range(PROBES):
        started = time.perf_counter()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=PROBE_TIMEOUT)
        ftp.login("anonymous", "bench@example.invalid")
        lines = []
        ftp.retrlines("LIST /list", lines.append)
        ftp.quit()
        times.append((time.perf_counter() - started) * 1000)
        if len(lines) != 50:
            raise RuntimeError(f"LIST gave {len(lines)} lines")
    return times


def probe_refusals(port):
    times, answers = [], []
    for _ in range(PAST_LIMIT_PROBES):
        started = time.perf_counter()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT) as s:
                answers.append(s.recv(4096)[:3].decode() or "closed")
        except (socket.timeout, OSError):
            answers.append("no answer")
        times.append((time.perf_counter() - started) * 1000)
    return times, answers


def noop_all(held):
    selector = selectors.EpollSelector()
    sent = {}
    cpu_before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    for sock in held:
        sent[sock.fileno()] = time.perf_counter()
        sock.send(b"NOOP\r\n")
        selector.register(sock, selectors.EVENT_READ)
    latencies = []
    deadline = time.monotonic() + 60
    while len(latencies) < len(held) and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            data = key.fileobj.recv(4096)
            now = time.perf_counter()
            selector.unregister(key.fileobj)
            if data.startswith(b"200"):
                latencies.append((now - sent[key.fileobj.fileno()]) * 1000)
            else:
                latencies.append(float("inf"))
    wall = time.perf_counter() - started
    cpu_after = resource.getrusage(resource.RUSAGE_SELF)
    selector.close()
    client_cpu = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime - cpu_before.ru_stime)
    return latencies, wall, client_cpu


def holder(port, conn):
    """A client process holding sessions, driven by the main process over `conn`."""
    held = []
    try:
        while True:
            command, value = conn.recv()
            if command == "open":
                refusal, _ = open_sessions(port, len(held) + value, held, False, value + 1000)
                conn.send((len(held), refusal))
            elif command == "fill":
                refusal, _ = open_sessions(port, len(held) + value, held, True, value)
                conn.send((len(held), refusal))
            elif command == "noop":
                conn.send(noop_all(held))
            else:
                break
    finally:
        for sock in held:
            sock.close()
        conn.send("closed")


def run(bin_dir, work, held_target, limit, soft, extra):
    root = work / "c"
    (root / "list").mkdir(parents=True, exist_ok=True)
    for i in range(50):
        (root / "list" / f"file{i:03}.txt").write_bytes(b"x" * i)
    ini = work / "velmorad.ini"
    if not ini.exists():
        write_profile(ini, [("Uanonymous", "pass", "eml"), ("Uanonymous", "rt", "/c"),
                            ("Uanonymous", "rd", "/c")])
    run_dir = work / f"run-{time.monotonic_ns()}"
    run_dir.mkdir()
    port = free_port()
    env = dict(os.environ, VELMORAD_RUNDIR=str(run_dir), VELMORAD_DRIVES=f"c={root}")
    args = [str(bin_dir / "velmorad"), f"-p{port}", "-o", f"-I{ini}", f"-C{work / 'ftpCmd.log'}",
            "-n0", "-t900", *extra]
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                  (min(soft, limit), limit)))
    holders = []
    try:
        if not wait_listening(port, proc):
            raise RuntimeError("velmorad did not start")
        result = {"soft_limit": soft_limit_of(proc.pid)}
        for _ in range(2):
            mine, theirs = multiprocessing.Pipe()
            worker = multiprocessing.Process(target=holder, args=(port, theirs))
            worker.start()
            holders.append((mine, worker))
        time.sleep(0.5)
        before = memory_kib(proc.pid)
        started = time.monotonic()
        for conn, _ in holders:
            conn.send(("open", held_target // 2))
        opened = [conn.recv() for conn, _ in holders]
        result["open_s"] = time.monotonic() - started
        result["held"] = sum(count for count, _ in opened)
        result["open_refusal"] = next((why for _, why in opened if why), None)
        time.sleep(1)
        after = memory_kib(proc.pid)
        result["rss_per_session"] = (after[0] - before[0]) / max(1, result["held"])
        result["pss_per_session"] = (after[1] - before[1]) / max(1, result["held"])
        result["probe_ms"] = probe_logins(port) if result["held"] >= held_target - 1 else []
        conn = holders[1][0]
        conn.send(("fill", limit + 200 - result["held"]))
        count, refusal = conn.recv()
        result["held_at_limit"] = opened[0][0] + count
        result["limit_refusal"] = refusal
        result["past_ms"], result["past_answers"] = probe_refusals(port)
        for conn, _ in holders:
            conn.send(("noop", 0))
        answers = [conn.recv() for conn, _ in holders]
        result["noop_ms"] = [x for latencies, _, _ in answers for x in latencies]
        result["noop_wall_s"] = max(wall for _, wall, _ in answers)
        result["noop_client_cpu_s"] = sum(cpu for _, _, cpu in answers)
        return result
    finally:
        for conn, worker in holders:
            try:
                conn.send(("close", 0))
                conn.recv()
            except (OSError, EOFError):
                pass
            worker.join(30)
        stop(proc)


def show(name, r):
    print(f"{name}: soft limit after start {r['soft_limit']}; {r['held']} sessions in {r['open_s']:.1f} s "
          f"(refusal while opening: {r['open_refusal']}); RSS {r['rss_per_session']:.1f} KiB, "
          f"PSS {r['pss_per_session']:.1f} KiB per session")
    if r["probe_ms"]:
        p = r["probe_ms"]
        print(f"  fresh login + LIST at {r['held']} held: p50 {percentile(p, 50):.1f} ms, "
              f"p99 {percentile(p, 99):.1f} ms, max {max(p):.1f} ms")
    else:
        print("  fresh login + LIST: not measured (the held count was not reached)")
    past = r["past_ms"]
    answers = {a: r["past_answers"].count(a) for a in set(r["past_answers"])}
    print(f"  held at the limit {r['held_at_limit']} (first refusal: {r['limit_refusal']}); past it: "
          f"{answers}, p50 {percentile(past, 50):.1f} ms, max {max(past):.1f} ms")
    n = r["noop_ms"]
    finite = [x for x in n if x != float("inf")]
    print(f"  NOOP on all {r['held_at_limit']} at once: {len(finite)} answered 200, p50 "
          f"{percentile(finite, 50):.0f} ms, p99 {percentile(finite, 99):.0f} ms, max {max(finite):.0f} ms, "
          f"wall {r['noop_wall_s']:.2f} s, client CPU {r['noop_client_cpu_s']:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--held", type=int, default=19000)
    parser.add_argument("--limit", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--baseline")
    parser.add_argument("--daemon-arg", action="append", default=[],
                        help="one more argument for every daemon (e.g. -c0: no command log)")
    parser.add_argument("--soft", type=int, default=SOFT_LIMIT,
                        help="the soft descriptor limit each daemon starts with (the hard one is --limit)")
    a = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < a.limit * 3 // 4:
        raise SystemExit(f"the client's own descriptor limit {hard} is too low for --limit {a.limit}")
    builds = [("this build", binary_dir(a.bin_dir))]
    if a.baseline:
        builds.append(("baseline", binary_dir(a.baseline)))
    print(f"load average at start: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as tmp:
        for round_number in range(a.rounds):
            order = builds if round_number % 2 == 0 else list(reversed(builds))
            for name, bin_dir in order:
                show(f"[round {round_number + 1}] {name}", run(bin_dir, Path(tmp), a.held, a.limit, a.soft, a.daemon_arg))
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
