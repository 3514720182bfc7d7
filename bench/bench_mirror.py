#!/usr/bin/env python3
"""`lftp mirror` of many small files: velmorad against vsftpd, pure-ftpd and proftpd on loopback.

What a site that deploys or backs up by mirroring pays: one session that lists a directory of
N files of 4 KiB and moves each over a data connection of its own.
Rows: download (`mirror`) and upload (`mirror -R`), each in the clear and over TLS
(`ftp:ssl-force`, `ftp:ssl-protect-data`: every data connection is a TLS connection).
For each server and row, the median of the runs of: seconds per mirror, files per second, the
server's CPU time (its whole process tree, ended sessions and threads included, in clock ticks
of 10 ms), lftp's own CPU time (its rusage from wait4) and the machine's TIME-WAIT sockets when
the mirror started. The servers take turns run by run, in a rotating order, so a change in
the machine's load falls on all alike; the load average is printed at the start and the end.
Every mirror is checked: the target must hold exactly the N source names, each of 4 KiB, or the
benchmark stops with an error (a partial mirror is never a figure).

All servers serve the same tree in this script's temporary directory to the same system user
(BENCH_USER, default benchftp, whose password is BENCH_PASS, default benchftp-pw: the user the
peer kit makes) with the same self-signed certificate made for this run; velmorad takes the user's
password as a SHA-512 crypt hash, as the peers find it in /etc/shadow. Everything runs on
127.0.0.1, every server started here is stopped by its PID, and the temporary directory is
removed at the end.

Usage: bench/bench_mirror.py BIN_DIR [--files N] [--runs N] [--parallel N] [--base BIN_DIR]
                             [--modes plain,tls] [--drain] [--timeout S]
  BIN_DIR: velmorad's directory (bench/run passes build/bin); --base: a second velmorad build
  (the release before) measured beside it. --drain starts each mirror 61 s after the one
  before, when the TIME-WAIT sockets it left (one per file) have expired.
  Peers: VSFTPD_BIN (default /usr/sbin/vsftpd), PUREFTPD_BIN, PROFTPD_BIN with PROFTPD_MODULES
  (its module directory; TLS needs mod_tls.so there). A peer whose binary is missing is skipped.
"""
import argparse
import os
import pwd
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import (VSFTPD, Server, StartFailed, binary_dir, free_port, make_certificate, process_tree,
                      server_env, start_velmorad, start_vsftpd, stop, tree_cpu_seconds_with_ended,
                      vsftpd_tls_settings, wait_listening)

FILE_SIZE = 4096
USER = os.environ.get("BENCH_USER", "benchftp")
PASSWORD = os.environ.get("BENCH_PASS", "benchftp-pw")
PUREFTPD = os.environ.get("PUREFTPD_BIN", "")
PROFTPD = os.environ.get("PROFTPD_BIN", "")
PROFTPD_MODULES = os.environ.get("PROFTPD_MODULES", "")

# The same for every server. ftp:ssl-allow is off in the clear rows: lftp would otherwise
# switch to TLS by itself wherever the server offers it, and every server here offers it.
LFTP_COMMON = ["set net:max-retries 1", "set net:timeout 30", "set ssl:verify-certificate false",
               "set ftp:passive-mode true", "set cmd:fail-exit true"]
LFTP_MODE = {"plain": ["set ftp:ssl-allow false"],
             "tls": ["set ftp:ssl-force true", "set ftp:ssl-protect-data true"]}


def make_tree(base, files, owner):
    """tree/src with `files` files of 4 KiB and an empty tree/up, both the user's own; the
    source is also what the uploads read."""
    tree, src, up = base / "tree", base / "tree" / "src", base / "tree" / "up"
    for d in (tree, src, up):
        d.mkdir()
        os.chown(d, owner.pw_uid, owner.pw_gid)
        os.chmod(d, 0o755)
    data = os.urandom(FILE_SIZE * files)
    for i in range(files):
        path = src / f"f{i:05d}.bin"
        path.write_bytes(data[i * FILE_SIZE:(i + 1) * FILE_SIZE])
        os.chown(path, owner.pw_uid, owner.pw_gid)
    return tree


def check_mirror(target, names):
    """Raises unless `target` holds exactly `names`, each a regular file of FILE_SIZE bytes."""
    found = {}
    with os.scandir(target) as entries:
        for entry in entries:
            found[entry.name] = entry.stat(follow_symlinks=False).st_size if entry.is_file(follow_symlinks=False) else -1
    missing, extra = names - found.keys(), found.keys() - names
    wrong = [n for n, size in found.items() if n in names and size != FILE_SIZE]
    if missing or extra or wrong:
        raise RuntimeError(f"{target}: {len(found)} entries, {len(missing)} missing, {len(extra)} extra, "
                           f"{len(wrong)} not {FILE_SIZE} bytes (total {sum(max(s, 0) for s in found.values())})")


def sha512_hash(password):
    """The password as a SHA-512 crypt(3) hash, the kind install.sh gives the peers' user."""
    return subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, text=True, check=True,
                          capture_output=True).stdout.strip()


def start_velmorad_user(bin_dir, work, tree, cert, key, name):
    # Read the whole tree, write in up/, where the uploads go (the peers' user may write wherever
    # the Unix rights let it, which comes to the same for this benchmark's mirrors).
    user = {USER: {"pass": sha512_hash(PASSWORD), "rt": "/c", "rd": "/c", "wd": "/c/up", "ud": "/c/up"}}
    server = start_velmorad(bin_dir, work, tree, user, name=name, tls=(cert, key, "optional"),
                            extra=["--listen=127.0.0.1"])
    server.start_dir = "/"
    return server


def start_vsftpd_peer(work, tree, cert, key, tls):
    empty = work / "vsftpd-empty"
    empty.mkdir(exist_ok=True)
    settings = ["anonymous_enable=NO", "local_enable=YES", "pam_service_name=ftpbench", "write_enable=YES",
                "local_umask=022", f"local_root={tree}", "chroot_local_user=YES", "allow_writeable_chroot=YES",
                f"secure_chroot_dir={empty}", "seccomp_sandbox=NO", "pasv_enable=YES", "pasv_address=127.0.0.1",
                "use_sendfile=YES", "xferlog_enable=NO", "dirmessage_enable=NO", "use_localtime=NO",
                "max_clients=50", "max_per_ip=50", "idle_session_timeout=300", "data_connection_timeout=300"]
    if tls:
        settings += vsftpd_tls_settings(cert, key, required=False)
    server = start_vsftpd(work, settings, name="vsftpd" if tls else "vsftpd-plain")
    server.name = "vsftpd"
    server.start_dir = "/"
    return server


def start_pureftpd(work, tree, cert, key, tls):
    port = free_port()
    # Without a chroot: pure-ftpd would lock the user into its home, which is not this tree,
    # so lftp changes to the tree's absolute path first.
    args = [PUREFTPD, f"--bind=127.0.0.1,{port}", "--ipv4only", "--login=unix", "--dontresolve",
            "--maxclientsnumber=50", "--maxclientsperip=50", "--limitrecursion=1000000:10", "--umask=133:022",
            "--minuid=100", "--maxload=1000", "--syslogfacility=none", f"--pidfile={work / 'pure-ftpd.pid'}"]
    if tls:
        args += ["--tls=1", f"--certfile={cert},{key}"]
    log = work / "pure-ftpd.log"
    with open(log, "ab") as out:
        proc = subprocess.Popen(args, env=server_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    if not wait_listening(port, proc, timeout=10.0):
        stop(proc)
        raise StartFailed(f"pure-ftpd did not start: {log.read_text(errors='replace').strip()[-300:]}")
    server = Server("pure-ftpd", port, proc)
    server.start_dir = str(tree)
    return server


def start_proftpd(work, tree, cert, key, tls):
    port = free_port()
    lines = ['ServerName "bench proftpd"', "ServerType standalone", "DefaultServer on", "DefaultAddress 127.0.0.1",
             "SocketBindTight on", f"Port {port}", "UseIPv6 off", "User nobody", "Group nogroup", "Umask 022",
             f"PidFile {work / 'proftpd.pid'}", f"ScoreboardFile {work / 'proftpd.scoreboard'}",
             f"SystemLog {work / 'proftpd.log'}", "TransferLog NONE", "WtmpLog off", "UseReverseDNS off",
             "<IfModule mod_ident.c>", "IdentLookups off", "</IfModule>",
             # mod_delay would add deliberate USER/PASS delays
             "<IfModule mod_delay.c>", "DelayEngine off", "</IfModule>",
             "<IfModule mod_auth_pam.c>", "AuthPAM off", "</IfModule>", "AuthOrder mod_auth_unix.c",
             "RequireValidShell off", f"DefaultRoot {tree}", "AllowOverwrite on", "UseSendfile on",
             "MaxInstances 50", "TimeoutIdle 300", 'ListOptions "" maxfiles 1000000 maxdepth 10']
    if tls:
        lines += [f"ModulePath {PROFTPD_MODULES}", "LoadModule mod_tls.c", "<IfModule mod_tls.c>", "TLSEngine on",
                  "TLSRequired off", "TLSProtocol TLSv1.2 TLSv1.3", f"TLSECCertificateFile {cert}",
                  f"TLSECCertificateKeyFile {key}", "TLSVerifyClient off", "</IfModule>"]
    conf = work / "proftpd.conf"
    conf.write_text("\n".join(lines) + "\n")
    log = work / "proftpd.out"
    with open(log, "ab") as out:
        proc = subprocess.Popen([PROFTPD, "-n", "-c", str(conf)], env=server_env(), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out)
    if not wait_listening(port, proc, timeout=10.0):
        stop(proc)
        raise StartFailed(f"proftpd did not start: {log.read_text(errors='replace').strip()[-300:]}")
    server = Server("proftpd", port, proc)
    server.start_dir = "/"
    return server


def start_peer(starter, work, tree, cert, key):
    """The peer with TLS offered; if it cannot start so, in the clear with the reason kept in
    `no_tls`, so its TLS rows are skipped and said to be."""
    try:
        server = starter(work, tree, cert, key, tls=True)
        server.no_tls = None
    except StartFailed as failure:
        server = starter(work, tree, cert, key, tls=False)
        server.no_tls = f"does not start with TLS ({failure})"
    return server


def lftp_script(server, mode, direction, remote, local, parallel):
    mirror = (f"mirror --parallel={parallel} {remote} {local}" if direction == "download"
              else f"mirror -R --parallel={parallel} {local} {remote}")
    return "; ".join([*LFTP_COMMON, *LFTP_MODE[mode], f"open -u {USER},{PASSWORD} -p {server.port} 127.0.0.1",
                      f"cd {server.start_dir}", mirror])


def run_lftp(script, log, timeout):
    """(wall seconds, lftp CPU seconds) of one `lftp -c`; raises on a failure or the time-out.
    lftp is waited for through a pidfd, so the wait is bounded and its rusage is its own."""
    with open(log, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(["lftp", "-c", script], stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    pidfd = os.pidfd_open(proc.pid)
    try:
        ready, _, _ = select.select([pidfd], [], [], timeout)
        if not ready:
            os.kill(proc.pid, signal.SIGKILL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
    finally:
        os.close(pidfd)
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here; Popen must not wait again
    if not ready:
        raise RuntimeError(f"lftp did not finish within {timeout} s")
    if proc.returncode != 0:
        raise RuntimeError(f"lftp exited {proc.returncode}: {log.read_text(errors='replace').strip()[-500:]}")
    return elapsed, usage.ru_utime + usage.ru_stime


def time_wait_sockets():
    """TCP sockets of this network namespace in TIME-WAIT. Each file of a mirror leaves one
    (a data connection), on the server's passive port when the server closed first (downloads);
    while tens of thousands of them hold ports of the ephemeral range, a server that binds its
    passive listener to port 0 without address reuse makes the kernel search longer for a
    free port."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)
                count += sum(1 for line in f if line.split(None, 4)[3:4] == ["06"])
        except OSError:
            pass
    return count


# A socket stays in TIME-WAIT for 60 s on Linux.
TIME_WAIT_SECONDS = 61.0
last_mirror_end = None


def drain():
    """Waits until the TIME-WAIT sockets of this benchmark's previous mirror have expired, so
    a mirror does not pay for the ports that an earlier one (of another server) still holds."""
    if last_mirror_end is not None:
        time.sleep(max(0.0, min(TIME_WAIT_SECONDS, last_mirror_end + TIME_WAIT_SECONDS - time.monotonic())))


def settle(server, members, limit=10.0):
    """Waits (bounded) until the server's process tree is back to its idle size, so an ended
    session has been reaped and its CPU time is in its parent's count."""
    deadline = time.monotonic() + limit
    while len(process_tree(server.proc.pid)) > members and time.monotonic() < deadline:
        time.sleep(0.02)


def measure(server, mode, direction, tree, local_base, names, args, tag):
    global last_mirror_end
    remote_up = tree / "up" / tag
    local = local_base / tag
    if direction == "download":
        remote, target = "src", local
    else:
        remote, local, target = f"up/{tag}", tree / "src", remote_up
    if args.drain:
        drain()
    waiting = time_wait_sockets()
    idle = len(process_tree(server.proc.pid))
    cpu_before = tree_cpu_seconds_with_ended(server.proc.pid)
    try:
        elapsed, client_cpu = run_lftp(lftp_script(server, mode, direction, remote, local, args.parallel),
                                       local_base / f"{tag}.log", args.timeout)
        settle(server, idle)
        last_mirror_end = time.monotonic()
        server_cpu = tree_cpu_seconds_with_ended(server.proc.pid) - cpu_before
        check_mirror(target, names)
    except (RuntimeError, OSError) as e:
        raise SystemExit(f"{server.name}, {mode} {direction}: {e}")
    finally:
        shutil.rmtree(remote_up if direction == "upload" else local, ignore_errors=True)
    return {"seconds": elapsed, "files/s": len(names) / elapsed, "server CPU": server_cpu, "lftp CPU": client_cpu,
            "TIME-WAIT": waiting}


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if theirs else "n/a"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin", help="directory holding velmorad (a build directory also works)")
    parser.add_argument("--files", type=int, default=10000, help="files of 4 KiB in the mirrored directory")
    parser.add_argument("--runs", type=int, default=5, help="runs per row and server (the median is shown)")
    parser.add_argument("--parallel", type=int, default=1, help="lftp mirror --parallel")
    parser.add_argument("--base", help="a second velmorad build (the release before), measured beside it")
    parser.add_argument("--modes", default="plain,tls", help="plain, tls or both (comma-separated)")
    parser.add_argument("--drain", action="store_true",
                        help="before each mirror, wait until the TIME-WAIT sockets of the one before have "
                             f"expired ({TIME_WAIT_SECONDS:.0f} s after it)")
    parser.add_argument("--timeout", type=float, help="seconds one lftp may take (default 60 + 0.2 per file)")
    args = parser.parse_args()
    modes = [m for m in args.modes.split(",") if m]
    if not modes or set(modes) - set(LFTP_MODE):
        raise SystemExit("--modes takes plain, tls or plain,tls")
    if args.files < 1 or args.runs < 1 or args.parallel < 1:
        raise SystemExit("--files, --runs and --parallel must be at least 1")
    args.timeout = args.timeout or 60 + 0.2 * args.files
    bin_dir = binary_dir(args.bin)
    base_dir = binary_dir(args.base) if args.base else None
    if not shutil.which("lftp"):
        raise SystemExit("lftp missing: apt-get install lftp")
    try:
        owner = pwd.getpwnam(USER)
    except KeyError:
        # bench/run runs every benchmark; without the peer kit's user this one has nothing to compare.
        print(f"bench_mirror: skipped, no system user {USER} (the peer kit's install.sh makes it)")
        return 0
    peers, skipped = [], []
    for name, binary, starter in [("vsftpd", VSFTPD, start_vsftpd_peer), ("pure-ftpd", PUREFTPD, start_pureftpd),
                                  ("proftpd", PROFTPD, start_proftpd)]:
        if binary and Path(binary).is_file() and os.access(binary, os.X_OK):
            peers.append((name, starter))
        else:
            skipped.append(f"{name}: skipped, no binary ({binary or 'unset'})")

    shm = Path("/dev/shm")
    in_memory = shm.is_dir() and shutil.disk_usage(shm).free > 1024 * 1024 * 1024
    base = Path(tempfile.mkdtemp(prefix="velmora-mirror-bench-", dir=shm if in_memory else None))
    os.chmod(base, 0o755)  # the peers' sessions run as the user and must reach the tree
    load_start = os.getloadavg()
    samples, servers = {}, []
    try:
        work, local_base = base / "work", base / "local"
        work.mkdir()
        local_base.mkdir()
        tree = make_tree(base, args.files, owner)
        names = {entry.name for entry in os.scandir(tree / "src")}
        cert, key = make_certificate(work)
        servers.append(start_velmorad_user(bin_dir, work, tree, cert, key, "velmorad"))
        servers[-1].no_tls = None
        if base_dir:
            servers.append(start_velmorad_user(base_dir, work, tree, cert, key, "velmorad-base"))
            servers[-1].no_tls = None
        for name, starter in peers:
            if name == "proftpd" and not (PROFTPD_MODULES and (Path(PROFTPD_MODULES) / "mod_tls.so").is_file()):
                servers.append(starter(work, tree, cert, key, tls=False))
                servers[-1].no_tls = "no mod_tls.so in PROFTPD_MODULES (Debian ships it in proftpd-mod-crypto)"
            else:
                servers.append(start_peer(starter, work, tree, cert, key))
        rows = [(mode, direction) for mode in modes for direction in ("download", "upload")]
        for run in range(args.runs):
            order = servers[run % len(servers):] + servers[:run % len(servers)]
            for mode, direction in rows:
                for server in order:
                    if mode == "tls" and server.no_tls:
                        continue
                    result = measure(server, mode, direction, tree, local_base, names, args,
                                     f"{server.name}-{mode}-{direction}-{run}")
                    for figure, value in result.items():
                        samples.setdefault((mode, direction, server.name, figure), []).append(value)
                    print(f"run {run + 1}/{args.runs} {mode:5} {direction:8} {server.name:13} "
                          f"{result['seconds']:7.2f} s  server CPU {result['server CPU']:6.2f} s  "
                          f"lftp CPU {result['lftp CPU']:6.2f} s  TIME-WAIT at start {result['TIME-WAIT']}", file=sys.stderr, flush=True)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)
    load_end = os.getloadavg()
    report(args, modes, servers, samples, skipped, in_memory, load_start, load_end)


def report(args, modes, servers, samples, skipped, in_memory, load_start, load_end):
    print(f"lftp mirror of {args.files:,} files of {FILE_SIZE} bytes; median of {args.runs} run(s) per row and "
          f"server, servers in turn; files on {'tmpfs' if in_memory else 'disk'}; load average "
          f"{'/'.join(f'{x:.2f}' for x in load_start)} at the start, "
          f"{'/'.join(f'{x:.2f}' for x in load_end)} at the end"
          + (f"; each mirror started {TIME_WAIT_SECONDS:.0f} s after the one before (--drain)" if args.drain else ""))
    print(f"lftp: {'; '.join(LFTP_COMMON)}; mirror --parallel={args.parallel}")
    for mode in modes:
        print(f"  {mode}: {'; '.join(LFTP_MODE[mode])}")
    for line in skipped:
        print(line)
    for server in servers:
        if server.no_tls and "tls" in modes:
            print(f"{server.name}: TLS rows skipped, {server.no_tls}")
    print()
    print("| row | server | s per mirror | files/s | server CPU s | lftp CPU s | TIME-WAIT at start |")
    print("|---|---|---:|---:|---:|---:|---:|")
    medians = {}
    for mode in modes:
        for direction in ("download", "upload"):
            label = f"{'mirror -R' if direction == 'upload' else 'mirror'} ({direction}), {mode}"
            for server in servers:
                key = (mode, direction, server.name)
                if (*key, "seconds") not in samples:
                    continue
                m = {figure: statistics.median(samples[(*key, figure)])
                     for figure in ("seconds", "files/s", "server CPU", "lftp CPU", "TIME-WAIT")}
                medians[key] = m
                print(f"| {label} | {server.name} | {m['seconds']:.2f} | {m['files/s']:,.0f} | "
                      f"{m['server CPU']:.2f} | {m['lftp CPU']:.2f} | {m['TIME-WAIT']:,.0f} |")
    print()
    peers = [s.name for s in servers if not s.name.startswith("velmorad")]
    base = any(s.name == "velmorad-base" for s in servers)
    print("Ratios of seconds per mirror and of server CPU (below 1: velmorad takes less):")
    print()
    print("| row | best peer | velmorad / best peer: time | CPU | velmorad / vsftpd: time | CPU |"
          + (" velmorad / velmorad-base: time | CPU |" if base else ""))
    print("|---|---|---:|---:|---:|---:|" + ("---:|---:|" if base else ""))
    for mode in modes:
        for direction in ("download", "upload"):
            ours = medians.get((mode, direction, "velmorad"))
            if not ours:
                continue
            measured = [(medians[(mode, direction, p)]["seconds"], p) for p in peers if (mode, direction, p) in medians]
            best = min(measured)[1] if measured else None
            cells = []
            for other in [best, "vsftpd"] + (["velmorad-base"] if base else []):
                theirs = medians.get((mode, direction, other))
                cells += ([ratio(ours["seconds"], theirs["seconds"]), ratio(ours["server CPU"], theirs["server CPU"])]
                          if theirs else ["n/a", "n/a"])
            print(f"| {direction}, {mode} | {best or 'none'} | " + " | ".join(cells) + " |")
    print()
    print("Runs (seconds per mirror):")
    for (mode, direction, name, figure), values in samples.items():
        if figure == "seconds":
            print(f"  {mode:5} {direction:8} {name:13} " + ", ".join(f"{v:.2f}" for v in values))


if __name__ == "__main__":
    sys.exit(main())
