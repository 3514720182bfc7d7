"""The cost of a farm's shared login limit: one velmorad node with the profile in PostgreSQL,
logins of a user with a `users` limit (its count is checked and registered in the database at
USER, under a lock on the user, and dropped again when the session ends) against logins of a
user without one (counted by the node alone; the database sees the session at the next lease
renewal only).

Sessions (connect, greeting, USER, PASS, QUIT) run one after another, the two users taking
turns session by session so both meet the same load; each run times SESSIONS of each, and the
medians of the runs' medians are printed: the reply time of USER (where the limit is checked)
and the whole session. Everything runs on loopback; PostgreSQL runs as an unprivileged user
in a throw-away cluster. Every loop is bounded in count.

Usage: bench_farm_limit.py <bin dir> [sessions per run and user] [runs]
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import binary_dir, free_port, read_reply, stop, wait_listening, write_profile
from bench_farm import HASH_SECRET, Cluster, start_node

SESSIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
LIMIT = "999"  # never reached: the check is what is measured


def session(port, user):
    """(USER reply time, whole session time) in seconds."""
    began = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        read_reply(s)
        asked = time.perf_counter()
        s.sendall(f"USER {user}\r\n".encode())
        reply = read_reply(s)
        user_time = time.perf_counter() - asked
        if not reply.startswith(b"331"):
            raise RuntimeError(reply)
        s.sendall(b"PASS secret\r\n")
        if not read_reply(s).startswith(b"230"):
            raise RuntimeError("login failed")
        s.sendall(b"QUIT\r\n")
        read_reply(s)
    return user_time, time.perf_counter() - began


def main():
    bin_dir = binary_dir(sys.argv[1] if len(sys.argv) > 1 else "build")
    cluster = Cluster()
    work = Path(tempfile.mkdtemp(prefix="velmora-bench-limit-"))
    proc = None
    try:
        seed = work / "seed.ini"
        rows = []
        for name in ("Ufree", "Ucapped"):
            rows += [(name, "pass", HASH_SECRET), (name, "rt", "/c"), (name, "rd", "/c")]
        rows.append(("Ucapped", "users", LIMIT))
        write_profile(seed, rows)
        subprocess.run([str(bin_dir / "velmcopy"), str(seed), cluster.uri], check=True, capture_output=True)
        proc, _, port = start_node(bin_dir, work, "node", "127.0.0.1", cluster.uri)
        if not wait_listening(port, proc):
            raise SystemExit("bench_farm_limit: velmorad did not start")
        for _ in range(50):  # warm-up: connections of the pool, the tables made
            session(port, "free")
            session(port, "capped")
        medians = {"free": ([], []), "capped": ([], [])}
        for _ in range(RUNS):
            times = {"free": ([], []), "capped": ([], [])}
            for _ in range(SESSIONS):
                for user in ("free", "capped"):
                    user_time, whole = session(port, user)
                    times[user][0].append(user_time)
                    times[user][1].append(whole)
            for user in times:
                medians[user][0].append(statistics.median(times[user][0]) * 1e6)
                medians[user][1].append(statistics.median(times[user][1]) * 1e6)
        load = os.getloadavg()
        print(f"{SESSIONS} sessions per user and run, {RUNS} runs; load average {load[0]:.1f} {load[1]:.1f}")
        print("median of the runs' medians, µs   USER reply   whole session   (runs' USER medians)")
        for user, label in (("free", "no limit (node's count)"), ("capped", "users=999 (farm's count)")):
            users, wholes = medians[user]
            print(f"{label:32} {statistics.median(users):10.0f} {statistics.median(wholes):14.0f}   "
                  f"{', '.join(f'{u:.0f}' for u in users)}")
    finally:
        stop(proc)
        cluster.destroy()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
