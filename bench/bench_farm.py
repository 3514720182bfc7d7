"""A farm's logins: two velmorad nodes behind HAProxy (PROXY protocol v2) against one node
reached directly, both with the profile in PostgreSQL, 500 sessions at once; and the cost of
a login check on PostgreSQL against SQLite.

Whole login sessions (connect, greeting, USER, PASS, QUIT) run from 500 concurrent client
tasks (asyncio, in 4 client processes) for a fixed time; each setup runs several times, taking turns, and the
medians are printed. The login check is timed as the reply time of USER (the daemon reads the
user's entry from the profile; no session holds it, so every USER reads it) and of PASS, one
session after another. Everything runs on loopback; PostgreSQL runs as an unprivileged user
in a throw-away cluster. Every loop is bounded in count and time.

A third setup, one node through HAProxy, separates the balancer's own cost from what the
second node adds.

On one machine every process shares the same cores, so a second node can add no CPU of its own.
The setups therefore run twice: as they are, and with each node held to a share of a core by a
CPU cgroup of its own (NODE_CPU cores, default 0.1), as if each node were a small machine. The
client, HAProxy and PostgreSQL stay outside the quota. Where no CPU cgroup can be made (no
cgroup file system, or not root) the second round is skipped and says why.

Usage: bench_farm.py <bin dir> [seconds per run] [runs] [concurrent sessions] [node cores]
"""
import asyncio
import concurrent.futures as concurrent_futures
import glob
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import free_port, stop, wait_listening, write_profile

SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
CONCURRENT = int(sys.argv[4]) if len(sys.argv) > 4 else 500
NODE_CPU = float(sys.argv[5]) if len(sys.argv) > 5 else 0.1
CFS_PERIOD_US = 100000
CLIENT_PROCESSES = 4
SEQUENTIAL = 500
HASH_SECRET = "1e2t/54SMHA"  # "secret" under the fixed salt
USERS = [("Ubench", "pass", HASH_SECRET), ("Ubench", "rt", "/c"), ("Ubench", "rd", "/c")]
REPLY_TIMEOUT = 30


class Cluster:
    """initdb/pg_ctl in a temp directory, as an unprivileged user when we are root."""

    def __init__(self):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            raise SystemExit("bench_farm: the PostgreSQL server (package postgresql) is not installed")
        self.bindir = Path(found[-1]).parent
        self.account = None
        if os.geteuid() == 0:
            entry = pwd.getpwnam("postgres")
            self.account = (entry.pw_uid, entry.pw_gid)
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-bench-pg-"))
        if self.account:
            os.chown(self.dir, *self.account)
        self.port = free_port()
        self.uri = f"postgresql://postgres@127.0.0.1:{self.port}/velmora"
        self.run("initdb", "-D", str(self.dir / "data"), "-A", "trust", "-U", "postgres", "-E", "SQL_ASCII",
                 "--locale=C", "--no-sync")
        self.run("pg_ctl", "-D", str(self.dir / "data"), "-l", str(self.dir / "log"), "-w", "-o",
                 f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 -c max_connections=100", "start")
        self.run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "velmora")

    def run(self, tool, *args):
        command = [str(self.bindir / tool), *args]
        if self.account:
            command = ["setpriv", f"--reuid={self.account[0]}", f"--regid={self.account[1]}", "--clear-groups",
                       "--", *command]
        subprocess.run(command, check=True, capture_output=True, timeout=120, cwd=self.dir)

    def destroy(self):
        self.run("pg_ctl", "-D", str(self.dir / "data"), "-m", "fast", "-w", "stop")
        shutil.rmtree(self.dir, ignore_errors=True)


class CpuQuota:
    """A CPU cgroup of its own for one process (cgroup v2 `cpu.max`, or v1 `cpu.cfs_quota_us`);
    threads the process starts later stay in it. `limit(None)` lifts the quota."""

    V2 = Path("/sys/fs/cgroup")
    V1 = Path("/sys/fs/cgroup/cpu")

    def __init__(self, name, pid):
        if (self.V2 / "cgroup.controllers").exists() and "cpu" in (self.V2 / "cgroup.subtree_control").read_text():
            self.dir, self.v2 = self.V2 / name, True
        elif (self.V1 / "cpu.cfs_quota_us").exists():
            self.dir, self.v2 = self.V1 / name, False
        else:
            raise OSError("no CPU cgroup controller is mounted")
        self.dir.mkdir()
        (self.dir / "cgroup.procs").write_text(str(pid))

    def limit(self, cores):
        if self.v2:
            (self.dir / "cpu.max").write_text("max" if cores is None else f"{int(cores * CFS_PERIOD_US)} {CFS_PERIOD_US}")
        else:
            (self.dir / "cpu.cfs_period_us").write_text(str(CFS_PERIOD_US))
            (self.dir / "cpu.cfs_quota_us").write_text("-1" if cores is None else str(int(cores * CFS_PERIOD_US)))

    def remove(self, pid):
        # The process goes back to the parent group first; an empty group can be removed.
        try:
            (self.dir.parent / "cgroup.procs").write_text(str(pid))
        except OSError:
            pass  # it has ended: the group is empty already
        self.dir.rmdir()


def start_node(bin_dir, work, name, address, profile, extra=()):
    root = work / name
    (root / "run").mkdir(parents=True)
    port = free_port()
    env = dict(os.environ, VELMORAD_RUNDIR=str(root / "run"), VELMORAD_DRIVES=f"c={work}")
    proc = subprocess.Popen([str(Path(bin_dir) / "velmorad"), f"-p{port}", "-o", f"-I{profile}",
                             f"-C{root / 'ftpCmd.log'}", "-c0", "-t600", *extra],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, address, port


def start_haproxy(work, nodes):
    """HAProxy with two frontends: one balancing over all nodes, one in front of the first
    node only (to tell the balancer's own cost from what the second node adds)."""
    exe = shutil.which("haproxy") or "/usr/sbin/haproxy"
    port = free_port()
    single_port = free_port()
    servers = "\n".join(f"    server n{i} {address}:{p} send-proxy-v2" for i, (address, p) in enumerate(nodes))
    config = work / "haproxy.cfg"
    config.write_text(f"""global
    maxconn 4000
defaults
    mode tcp
    timeout connect 5s
    timeout client 60s
    timeout server 60s
frontend control
    bind 127.0.0.1:{port}
    default_backend nodes
backend nodes
    balance roundrobin
{servers}
frontend control_single
    bind 127.0.0.1:{single_port}
    default_backend first
backend first
    server n0 {nodes[0][0]}:{nodes[0][1]} send-proxy-v2
""")
    proc = subprocess.Popen([exe, "-db", "-f", str(config)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, port, single_port


async def reply(reader):
    data = b""
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError("closed")
        data += line
        if line[3:4] == b" ":
            return data


async def session(port, timings=None):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        await reply(reader)
        started = time.perf_counter()
        writer.write(b"USER bench\r\n")
        if not (await reply(reader)).startswith(b"331"):
            raise RuntimeError("USER refused")
        user_done = time.perf_counter()
        writer.write(b"PASS secret\r\n")
        answer = await reply(reader)
        if not answer.startswith(b"230"):
            raise RuntimeError(f"PASS refused: {answer!r}")
        if timings is not None:
            timings.append((user_done - started, time.perf_counter() - user_done))
        writer.write(b"QUIT\r\n")
        await reply(reader)
    finally:
        writer.close()


async def load(port, seconds, concurrent):
    """Sessions per second from `concurrent` tasks, each running sessions back to back."""
    deadline = time.monotonic() + seconds
    done = [0]
    errors = []

    async def worker():
        while time.monotonic() < deadline:
            try:
                await asyncio.wait_for(session(port), REPLY_TIMEOUT)
                done[0] += 1
            except Exception as e:  # counted, never hangs the run
                errors.append(e)
                await asyncio.sleep(0.05)

    started = time.monotonic()
    await asyncio.gather(*(worker() for _ in range(concurrent)))
    return done[0] / (time.monotonic() - started), len(errors)


def load_in_processes(port, seconds, concurrent, processes):
    """Sessions per second of `concurrent` tasks spread over client processes, so the client's
    interpreter is not what limits the figure."""
    with concurrent_futures.ProcessPoolExecutor(processes) as pool:
        futures = [pool.submit(run_load, port, seconds, concurrent // processes) for _ in range(processes)]
        results = [f.result(timeout=seconds + 120) for f in futures]
    return sum(rate for rate, _ in results), sum(errors for _, errors in results)


def run_load(port, seconds, concurrent):
    return asyncio.run(load(port, seconds, concurrent))


async def check_cost(port):
    timings = []
    for _ in range(SEQUENTIAL):
        await asyncio.wait_for(session(port, timings), REPLY_TIMEOUT)
    return (statistics.median(t[0] for t in timings) * 1e6, statistics.median(t[1] for t in timings) * 1e6)


def main():
    bin_dir = sys.argv[1]
    work = Path(tempfile.mkdtemp(prefix="velmora-bench-farm-"))
    cluster = Cluster()
    started = []
    quotas = []
    try:
        seed = work / "seed.ini"
        write_profile(seed, USERS)
        subprocess.run([str(Path(bin_dir) / "velmcopy"), str(seed), cluster.uri], check=True, capture_output=True)
        proxy = ["--proxy-protocol=v2", "--proxy-from=127.0.0.1"]
        farm_nodes = [start_node(bin_dir, work, f"node{i}", address, cluster.uri, proxy)
                      for i, address in ((1, "127.0.0.2"), (2, "127.0.0.3"))]
        single = start_node(bin_dir, work, "single", "127.0.0.1", cluster.uri)
        local = start_node(bin_dir, work, "sqlite", "127.0.0.1", seed)
        started += [p for p, _, _ in farm_nodes] + [single[0], local[0]]
        balancer, balancer_port, single_balanced_port = start_haproxy(work, [(a, p) for _, a, p in farm_nodes])
        started.append(balancer)
        for proc, _, port in [single, local]:
            if not wait_listening(port, proc):
                raise RuntimeError("velmorad did not start")
        if not wait_listening(balancer_port, balancer):
            raise RuntimeError("haproxy did not start")

        setups = [("two nodes through HAProxy", balancer_port), ("one node through HAProxy", single_balanced_port),
                  ("one node direct", single[2])]
        rounds = [("as they are", None)]
        try:
            for proc, _, _ in farm_nodes + [single]:
                quotas.append((CpuQuota(f"velmora-bench-{os.getpid()}-{proc.pid}", proc.pid), proc.pid))
            rounds.append((f"each node held to {NODE_CPU:g} cores", NODE_CPU))
        except OSError as e:
            print(f"bench_farm: the round with a CPU quota per node is skipped: {e}")
        results = {}
        for round_name, cores in rounds:
            for quota, _ in quotas:
                quota.limit(cores)
            rates = {name: [] for name, _ in setups}
            failures = {name: 0 for name, _ in setups}
            loads = []
            for _ in range(RUNS):
                for name, port in setups:  # the setups take turns, run by run
                    asyncio.run(load(port, 2, 50))  # warm-up: pools filled, entries read once
                    rate, errors = load_in_processes(port, SECONDS, CONCURRENT, CLIENT_PROCESSES)
                    rates[name].append(rate)
                    failures[name] += errors
                    loads.append(os.getloadavg()[0])
            results[round_name] = (rates, failures, loads)
        for quota, _ in quotas:
            quota.limit(None)
        costs = {"PostgreSQL": [], "SQLite": []}
        for _ in range(RUNS):
            costs["PostgreSQL"].append(asyncio.run(check_cost(single[2])))
            costs["SQLite"].append(asyncio.run(check_cost(local[2])))

        print(f"{os.cpu_count()} cores; {CONCURRENT} concurrent sessions from {CLIENT_PROCESSES} client processes, "
              f"{SECONDS:.0f} s per run, {RUNS} runs")
        for round_name, (rates, failures, loads) in results.items():
            print(f"nodes {round_name}; 1-minute load average after the runs: {', '.join(f'{x:.1f}' for x in loads)}")
            print(f"{'logins/s (PostgreSQL profile)':34} {'median':>8}   runs")
            for name, _ in setups:
                print(f"{name:34} {statistics.median(rates[name]):8.0f}   "
                      f"{', '.join(f'{r:.0f}' for r in rates[name])}   failed sessions: {failures[name]}")
        print(f"{'login check, median reply time':34} {'USER':>8} {'PASS':>8}   (microseconds; medians of "
              f"{RUNS} runs of {SEQUENTIAL} sequential sessions)")
        for name, values in costs.items():
            print(f"{name:34} {statistics.median(v[0] for v in values):8.0f} "
                  f"{statistics.median(v[1] for v in values):8.0f}")
    finally:
        for proc in started:
            stop(proc)
        for quota, pid in quotas:
            quota.remove(pid)
        cluster.destroy()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
