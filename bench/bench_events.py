"""Events: the client's cost per upload when an event program follows every upload, against
the same daemon build with no hook, in the same run; and, for scale, an upload check (which
the client does wait for).

Each variant is its own velmorad on loopback: "none" (no hook), "event" (--on-event=upload:
/bin/true, run asynchronously by the helper process), "feed" (--event-feed=upload:/bin/dd
of=FILE: one long-lived reader the helper writes a JSON line per upload to) and "check"
(--upload-check=/bin/true).
One client logs in once and sends UPLOADS small files (1 KiB, STOR over PASV) per round; the
variants take turns round by round, ROUNDS rounds each, and the median of the rounds' mean
time per upload is reported. Every loop is bounded.

With --baseline DIR an earlier build's "event" variant takes its turns too ("event-baseline"),
so a change to how programs are started is measured against the build before it in one run.
Each event daemon writes its metrics file, and the events it ran, wrote to its feed and
dropped are printed (and the lines the feed's reader received): a variant that looks cheap
because it dropped events would show it there.

Usage: bench_events.py <bin dir> [uploads per round] [rounds] [--baseline DIR]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import write_profile, free_port, wait_listening, read_reply, stop

ARGS = [a for a in sys.argv[1:] if a != "--baseline"]
BASELINE = None
if "--baseline" in sys.argv:
    BASELINE = Path(sys.argv[sys.argv.index("--baseline") + 1]).resolve()
    ARGS.remove(str(sys.argv[sys.argv.index("--baseline") + 1]))
UPLOADS = int(ARGS[1]) if len(ARGS) > 1 else 500
ROUNDS = int(ARGS[2]) if len(ARGS) > 2 else 7
PAYLOAD = b"x" * 1024


class Daemon:
    def __init__(self, bin_dir, work, name, hook_args):
        self.name = name
        self.port = free_port()
        base = work / name
        (base / "c" / "up").mkdir(parents=True)
        (base / "run").mkdir()
        self.metrics = base / "metrics.prom"
        ini = base / "velmorad.ini"
        write_profile(ini, [("Ubench", k, v) for k, v in {"rt": "/c", "rd": "/c", "wd": "/c/up"}.items()])
        env = dict(os.environ, VELMORAD_RUNDIR=str(base / "run"), VELMORAD_DRIVES=f"c={base / 'c'}")
        self.proc = subprocess.Popen(
            [str(bin_dir / "velmorad"), f"-p{self.port}", f"-I{ini}", f"-C{base / 'ftpCmd.log'}", "-o",
             f"--metrics-file={self.metrics}", *hook_args],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listening(self.port, self.proc):
            raise SystemExit(f"velmorad ({name}) did not start")
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        read_reply(self.sock)
        if not self.command("USER bench").startswith(b"230"):
            raise SystemExit("login refused")
        self.command("TYPE I")
        self.serial = 0

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return read_reply(self.sock)

    def upload(self):
        reply = self.command("PASV").decode()
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        port = int(numbers[4]) * 256 + int(numbers[5])
        self.serial += 1
        with socket.create_connection(("127.0.0.1", port), timeout=30) as data:
            # New names only: replacing a file waits a moment for a vanishing client (docs/hardening.md).
            self.sock.sendall(f"STOR up/f{self.serial}.bin\r\n".encode())
            if not read_reply(self.sock).startswith(b"150"):
                raise RuntimeError("STOR refused")
            data.sendall(PAYLOAD)
        final = read_reply(self.sock)
        if not final.startswith(b"226"):
            raise RuntimeError(f"upload failed: {final!r}")

    def round(self):
        started = time.perf_counter()
        for _ in range(UPLOADS):
            self.upload()
        return (time.perf_counter() - started) / UPLOADS

    def close(self):
        try:
            self.sock.close()
        finally:
            stop(self.proc)

    def event_counts(self):
        """The events run and dropped, from the metrics file the daemon wrote when it stopped."""
        counts = {}
        if self.metrics.exists():
            for line in self.metrics.read_text().splitlines():
                for key in ("run", "fed", "dropped"):
                    if line.startswith(f"velmorad_events_{key}_total "):
                        counts[key] = int(float(line.split()[1]))
        return counts


def main():
    bin_dir = Path(ARGS[0]).resolve()
    with tempfile.TemporaryDirectory(prefix="velmora-bench-events-") as tmp:
        work = Path(tmp)
        daemons = [Daemon(bin_dir, work, "none", []),
                   # dd: a reader without a shell that keeps what it reads, so the lines can be counted.
                   # Before "event": the programs an event daemon still has queued at the end of its
                   # round run during the next variant's round, which must not be the feed's.
                   Daemon(bin_dir, work, "feed", [f"--event-feed=upload:/bin/dd of={work / 'feed.out'} status=none"]),
                   Daemon(bin_dir, work, "event", ["--on-event=upload:/bin/true"]),
                   Daemon(bin_dir, work, "check", ["--upload-check=/bin/true"])]
        if BASELINE:
            daemons.insert(2, Daemon(BASELINE, work, "event-baseline", ["--on-event=upload:/bin/true"]))
        try:
            for d in daemons:  # warm-up
                for _ in range(50):
                    d.upload()
            times = {d.name: [] for d in daemons}
            for _ in range(ROUNDS):
                for d in daemons:
                    times[d.name].append(d.round())
        finally:
            for d in daemons:
                d.close()
        counts = {d.name: d.event_counts() for d in daemons if d.name.startswith(("event", "feed"))}
        time.sleep(0.5)  # the reader finishes once the daemon has gone
        received = (work / "feed.out").read_bytes().count(b"\n") if (work / "feed.out").exists() else 0
    medians = {name: statistics.median(values) for name, values in times.items()}
    base = medians["none"]
    print(f"{UPLOADS} uploads of 1 KiB per round, {ROUNDS} rounds, median of the rounds' mean per upload:")
    for name, value in medians.items():
        print(f"  {name:16} {value * 1e6:8.1f} us per upload  ({(value / base - 1) * 100:+.1f} % against none)")
    for name, count in counts.items():
        print(f"  {name}: events run {count.get('run', '?')}, written to a feed {count.get('fed', '?')}, "
              f"dropped {count.get('dropped', '?')}")
    print(f"  lines the feed's reader received: {received}")


if __name__ == "__main__":
    main()
