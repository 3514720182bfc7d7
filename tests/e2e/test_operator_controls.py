"""Operator controls: quotas (qb, qf) counted in the profile, their refusals and 552s, AVBL,
velmadm quota and quota-scan; rate limits; the live sessions of velmadm sessions and kick."""
import json
import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import binary, read_profile, wait_for
from transfer_support import USER, TREE_USERS, DIRS, disk, login, passive, resume, store_passive

KIB = 1024
STORAGE_EXCEEDED = b"552 Requested file action aborted. Exceeded storage allocation.\r\n"
FILE_LIMIT = b"552 Requested file action aborted. File limit reached.\r\n"


def start_limited(daemon_factory, args=(), **limits):
    """The transfer tests' user "u" with the given limit keys (qb=..., ulr=...)."""
    users = {USER: {**TREE_USERS[USER], **{key: str(value) for key, value in limits.items()}}}
    d = daemon_factory(users=users, args=["-f", *args])
    for name in DIRS:
        (d.root / "c" / name).mkdir(exist_ok=True)
    return d


def velmadm(d, *args):
    env = dict(os.environ, VELMORAD_DRIVES=d.env["VELMORAD_DRIVES"])
    return subprocess.run([binary("velmadm"), f"-I{d.ini}", f"-T{d.root / 'TRUSERS.VLM'}", *args],
                          capture_output=True, timeout=30, env=env)


def usage(d, expected=None):
    """(bytes, files) as velmadm quota shows them; with `expected`, once they are that (the
    daemon writes its counts a quarter of a second after the change)."""
    def shown():
        r = velmadm(d, "--json", "quota", USER)
        assert r.returncode == 0, r.stderr
        counted = json.loads(r.stdout)
        return counted["bytes"], counted["files"]
    if expected is not None:
        wait_for(lambda: shown() == expected, 5, 0.1)
    return shown()


def curl_upload(d, tmp_path, name, data):
    source = tmp_path / "upload.bin"
    source.write_bytes(data)
    return subprocess.run(["curl", "-sS", "--max-time", "60", "--user", f"{USER}:x", "--ftp-method", "nocwd",
                           "-T", str(source), f"ftp://127.0.0.1:{d.port}/{name}"], capture_output=True, timeout=90)


def test_a_quota_crossed_mid_upload_ends_with_552_and_the_file_as_it_was(daemon_factory, tmp_path):
    d = start_limited(daemon_factory, qb=600 * KIB, qf=10)
    old = os.urandom(100 * KIB)
    disk(d, "write/f.bin").write_bytes(old)
    disk(d, "pub/other.bin").write_bytes(b"x" * 1000)
    # The files were put there behind the daemon's back: the recount finds them.
    r = velmadm(d, "quota-scan", USER)
    assert r.returncode == 0, r.stderr
    assert usage(d, (100 * KIB + 1000, 2)) == (100 * KIB + 1000, 2)
    # curl replaces the file with more than the quota holds: refused in the middle, the old
    # file untouched, nothing counted, no temporary left.
    r = curl_upload(d, tmp_path, "write/f.bin", os.urandom(2048 * KIB))
    assert r.returncode != 0
    assert disk(d, "write/f.bin").read_bytes() == old
    assert sorted(p.name for p in disk(d, "write").iterdir()) == ["f.bin"]
    time.sleep(0.5)  # a count would have been written by now
    assert usage(d) == (100 * KIB + 1000, 2)
    # A replacement that fits: the replaced bytes are given back.
    new = os.urandom(500 * KIB)
    r = curl_upload(d, tmp_path, "write/f.bin", new)
    assert r.returncode == 0, r.stderr
    assert disk(d, "write/f.bin").read_bytes() == new
    assert usage(d, (500 * KIB + 1000, 2)) == (500 * KIB + 1000, 2)
    # DELE gives the space and the file back.
    raw = login(d)
    assert raw.command("DELE write/f.bin").startswith(b"250")
    assert usage(d, (1000, 1)) == (1000, 1)
    assert raw.command("AVBL").startswith(b"213 %d\r\n" % (600 * KIB - 1000))


def test_uploads_the_quota_cannot_take_are_refused_before_they_start(daemon_factory):
    d = start_limited(daemon_factory, qb=10 * KIB, qf=2)
    disk(d, "write/a.bin").write_bytes(b"a" * 4 * KIB)
    assert velmadm(d, "quota-scan", USER).returncode == 0
    raw = login(d)
    # ALLO announces more than is left: no data connection is opened for it.
    assert raw.command("ALLO 7000").startswith(b"200")
    assert store_passive(raw, "STOR write/b.bin", b"b")[0] == STORAGE_EXCEEDED
    assert raw.command("ALLO 6000").startswith(b"200")
    first, final = store_passive(raw, "STOR write/b.bin", b"b" * 6000)
    assert first.startswith(b"150") and final.startswith(b"226"), (first, final)
    assert usage(d, (4 * KIB + 6000, 2)) == (4 * KIB + 6000, 2)
    # The file limit is reached: a new file is refused, a replacement is not.
    assert store_passive(raw, "STOR write/c.bin", b"c")[0] == FILE_LIMIT
    assert store_passive(raw, "STOR write/a.bin", b"short")[1].startswith(b"226")
    assert usage(d, (5 + 6000, 2)) == (5 + 6000, 2)
    # An append that crosses in the middle is cut back to the file's old length.
    first, final = store_passive(raw, "APPE write/b.bin", b"z" * 8 * KIB)
    assert final == STORAGE_EXCEEDED
    assert disk(d, "write/b.bin").read_bytes() == b"b" * 6000
    # A restart keeps the bytes before its offset and gives back those after it.
    first, final = resume(raw, "write/b.bin", 1000, b"r" * 9000)
    assert final.startswith(b"226"), final
    assert usage(d, (5 + 10000, 2)) == (5 + 10000, 2)
    assert raw.command("AVBL write").startswith(b"213 %d\r\n" % (10 * KIB - 10005))
    assert disk(d, "write/b.bin").read_bytes() == b"b" * 1000 + b"r" * 9000
    assert velmadm(d, "quota", USER).stdout.decode().splitlines()[:2] == [
        "bytes: 10005 of 10240", "files: 2 of 2"]


def test_the_counters_live_apart_from_the_user_and_survive_its_save(daemon_factory):
    d = start_limited(daemon_factory, qb=1000)
    raw = login(d)
    assert store_passive(raw, "STOR write/x", b"x" * 300)[1].startswith(b"226")
    # A save of the user (the editor's, velmadm's) writes the user's keys only.
    assert velmadm(d, "set", USER, "qf=5").returncode == 0
    assert usage(d, (300, 1)) == (300, 1)
    stored = read_profile(d.ini)
    assert stored["velmorad.usage"] == {"u:bytes": "300", "u:files": "1"}
    assert stored["U" + USER]["qb"] == "1000" and stored["U" + USER]["qf"] == "5"
    assert usage(d, (300, 1)) == (300, 1)
    # --all recounts the users with a limit, from the disk.
    disk(d, "write/y").write_bytes(b"y" * 50)
    assert velmadm(d, "quota-scan", "--all").stdout == b"u: 350 bytes, 2 files\n"
    for bad in (["quota-scan"], ["quota-scan", USER, "--all"]):
        assert velmadm(d, *bad).returncode == 2
    assert velmadm(d, "set", USER, "qb=12k").returncode == 1


def test_avbl_without_a_quota_and_in_the_classic_dialect(daemon_factory):
    d = start_limited(daemon_factory)
    raw = login(d)
    free = os.statvfs(disk(d, "write"))
    reply = raw.command("AVBL write")
    assert reply.startswith(b"213 ")
    assert abs(int(reply[4:]) - free.f_bavail * free.f_frsize) < 64 * 1024 * 1024
    assert raw.command("AVBL nowhere").startswith(b"550")
    classic = start_limited(daemon_factory, args=["--classic"], qb=100)
    raw = login(classic)
    assert not raw.command("AVBL").startswith(b"213")


# ---- Rate limits -------------------------------------------------------------------------
# Loose bounds: the benchmark measures the rate closely; these catch a limit not applied, or
# one that throttles far below its rate.

MIB = 1024 * KIB


def timed(function, *args):
    started = time.monotonic()
    result = function(*args)
    return result, time.monotonic() - started


def curl_download(d, name, user=USER):
    return subprocess.run(["curl", "-sS", "--max-time", "60", "--user", f"{user}:x", "--ftp-method", "nocwd",
                           "-o", "/dev/null", "-w", "%{size_download}", f"ftp://127.0.0.1:{d.port}/{name}"],
                          capture_output=True, timeout=90)


def test_a_users_rates_hold_downloads_and_uploads(daemon_factory, tmp_path):
    d = start_limited(daemon_factory, dlr=2048, ulr=2048)
    disk(d, "pub/big.bin").write_bytes(os.urandom(6 * MIB))
    r, seconds = timed(curl_download, d, "pub/big.bin")
    assert r.returncode == 0 and r.stdout == b"%d" % (6 * MIB), r.stderr
    assert 2.4 < seconds < 6, seconds  # 3 s at 2 MiB/s
    r, seconds = timed(curl_upload, d, tmp_path, "write/up.bin", os.urandom(4 * MIB))
    assert r.returncode == 0, r.stderr
    assert 1.5 < seconds < 5, seconds  # 2 s at 2 MiB/s
    assert disk(d, "write/up.bin").stat().st_size == 4 * MIB


def test_the_daemons_rate_is_shared_by_the_downloads_running_at_once(daemon_factory):
    d = start_limited(daemon_factory, args=["--max-download-rate=2048"])
    disk(d, "pub/big.bin").write_bytes(os.urandom(3 * MIB))
    results = [None, None]

    def fetch(i):
        results[i] = timed(curl_download, d, "pub/big.bin")

    threads = [threading.Thread(target=fetch, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    # Two at once share 2 MiB/s: each 3 MiB takes about 3 s, not 1.5.
    for r, seconds in results:
        assert r.returncode == 0 and r.stdout == b"%d" % (3 * MIB), r.stderr
        assert 2.2 < seconds < 6, seconds
    for bad in ("--max-download-rate=fast", "--max-upload-rate=-1"):
        r = subprocess.run([binary("velmorad"), bad], capture_output=True, timeout=30)
        assert r.returncode != 0 and b"KiB/s" in r.stderr, r.stderr


# ---- Live sessions -----------------------------------------------------------------------

def admin(d, *args):
    env = dict(os.environ, VELMORAD_RUNDIR=str(d.rundir))
    return subprocess.run([binary("velmadm"), *args], capture_output=True, timeout=30, env=env)


def sessions(d):
    r = admin(d, "sessions", "--json")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_sessions_show_a_running_transfer_and_kick_undoes_an_upload(daemon_factory):
    d = start_limited(daemon_factory, ulr=256)
    old = b"old contents"
    disk(d, "write/f.bin").write_bytes(old)
    idle = d.raw()
    raw = login(d)
    assert raw.command("TYPE I").startswith(b"200")
    host, port = passive(raw)
    data = socket.create_connection((host, port), timeout=10)
    assert raw.command("STOR write/f.bin").startswith(b"150")
    sender = threading.Thread(target=lambda: _send_quietly(data, os.urandom(4 * MIB)))
    sender.start()
    assert wait_for(lambda: any(s.get("transfer_bytes", 0) > 0 for s in sessions(d)), 10)
    listed = sessions(d)
    upload = next(s for s in listed if s["user"] == USER)
    assert upload["command"] == "STOR" and upload["peer"] == "127.0.0.1" and upload["tls"] is False
    assert upload["transfer_bytes"] > 0 and upload["transfer_rate"] > 0
    assert {s["user"] for s in listed} == {USER, None}  # the session not logged in has none
    table = admin(d, "sessions").stdout.decode()
    assert "STOR" in table and str(upload["serial"]) in table
    r = admin(d, "kick", str(upload["serial"]))
    assert r.returncode == 0 and r.stdout == b"1 session ended\n", r.stderr
    assert raw.closed_by_peer(10)
    sender.join(30)
    data.close()
    # Undone as for a vanished client: the old file as it was, no temporary beside it.
    assert wait_for(lambda: USER not in {s["user"] for s in sessions(d)}, 10)
    assert disk(d, "write/f.bin").read_bytes() == old
    assert sorted(p.name for p in disk(d, "write").iterdir()) == ["f.bin"]
    assert "Session ended by the operator" in d.log()
    # By user: every session of the user ends, the others stay.
    first, second = login(d), login(d)
    r = admin(d, "kick", "--user", USER)
    assert r.returncode == 0 and r.stdout == b"2 sessions ended\n", r.stderr
    assert first.closed_by_peer(10) and second.closed_by_peer(10)
    assert idle.command("NOOP").startswith(b"200")
    assert admin(d, "kick", "99999").returncode == 1
    assert admin(d, "kick", "abc").returncode == 2


def _send_quietly(sock, payload):
    try:
        sock.sendall(payload)
    except OSError:
        pass  # the server ended the transfer


def test_a_protected_download_keeps_the_daemons_rate(daemon_factory, tmp_path):
    from tls_support import make_certificate, start_tls
    d = start_tls(daemon_factory, make_certificate(tmp_path), args=["--max-download-rate=2048"])
    disk(d, "pub/big.bin").write_bytes(os.urandom(4 * MIB))
    command = ["curl", "-sS", "-k", "--ssl-reqd", "--max-time", "60", "--user", f"{USER}:x", "--ftp-method",
               "nocwd", "-o", str(tmp_path / "got.bin"), f"ftp://127.0.0.1:{d.port}/pub/big.bin"]
    r, seconds = timed(lambda: subprocess.run(command, capture_output=True, timeout=90))
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "got.bin").read_bytes() == disk(d, "pub/big.bin").read_bytes()
    assert 1.5 < seconds < 5, seconds  # 2 s at 2 MiB/s
    assert "PROT P" in d.log()
