"""Event programs, the upload check, webhooks, the bounded event queue, and the checksum
commands (HASH, XCRC, XMD5, XSHA*)."""
import hashlib
import hmac
import http.server
import json
import os
import subprocess
import threading
import time
import zlib

import pytest

from conftest import wait_for
from test_operations import metrics
from transfer_support import USER, disk, login, retrieve_passive, start, store_passive

OK = b"226 Transfer complete.\r\n"


def script(path, body):
    """An executable shell script; the daemon runs it directly, never through a shell line."""
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return str(path)


def records(directory, prefix):
    return sorted(directory.glob(prefix + ".*"))


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its parent has yet to collect it.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(") ")[-1][:1] != "Z"


def test_an_upload_runs_its_program_once_with_the_variables_and_the_json(daemon_factory, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    program = script(tmp_path / "hook", f"env > {out}/env.$$\ncat > {out}/json.$$\n"
                                        "echo 'moved it'\nprintf 'forged\\r\\n0:line\\033[2J\\n' >&2\n")
    d = start(daemon_factory, args=["-c1", f"--on-event=upload,mkdir:{program} --flag"])
    disk(d, "write/old.txt").write_bytes(b"old")
    raw = login(d)
    assert store_passive(raw, "STOR write/old.txt", b"0123456789")[1] == OK
    assert wait_for(lambda: len(records(out, "json")) == 1, 10)
    assert wait_for(lambda: "moved it" in d.log(), 10)
    env = dict(line.split("=", 1) for line in records(out, "env")[0].read_text().splitlines())
    event = json.loads(records(out, "json")[0].read_text())
    # A clean environment: the event's variables and a fixed PATH, nothing of the daemon's.
    assert set(env) - {"PWD", "SHLVL", "_"} == {"PATH", *("VELMORA_" + key.upper() for key in event)}
    assert env["PATH"] == "/usr/local/bin:/usr/bin:/bin"
    assert event["event"] == "upload" and env["VELMORA_EVENT"] == "upload"
    assert event["user"] == USER and env["VELMORA_USER"] == USER
    assert event["path"] == "/write/old.txt"
    assert event["host_path"] == str(disk(d, "write/old.txt"))
    assert event["bytes"] == 10 and env["VELMORA_BYTES"] == "10"
    assert event["replaced"] is True and env["VELMORA_REPLACED"] == "true"
    assert event["tls"] is False
    assert event["client"] in ("127.0.0.1", "::ffff:127.0.0.1")
    assert isinstance(event["session"], int) and f"{event['session']}:Connection from" in d.log()
    assert event["node"] and event["time"].endswith("Z")
    # The program's standard error reaches the log as one escaped line, no forged record.
    assert wait_for(lambda: "0:line\\x1b[2J" in d.log(), 10)
    assert "\x1b" not in d.log()
    assert not any(line.startswith("0:line") for line in d.log().splitlines())
    # A kind the program does not follow runs nothing.
    assert raw.command("DELE write/old.txt").startswith(b"250")
    assert raw.command("MKD write/sub").startswith(b"257")
    assert wait_for(lambda: len(records(out, "json")) == 2, 10)
    time.sleep(0.5)
    kinds = sorted(json.loads(p.read_text())["event"] for p in records(out, "json"))
    assert kinds == ["mkdir", "upload"]


def test_the_upload_check_decides_before_the_226(daemon_factory, tmp_path):
    # The check reads the upload on its standard input: "bad" refuses, "slow" outlasts the
    # time-out, anything else passes after leaving a mark.
    mark = tmp_path / "checked"
    check = script(tmp_path / "check", f'data=$(cat)\ncase "$data" in\n  bad*) exit 3;;\n'
                                       f'  slow*) sleep 30;;\nesac\ntouch {mark}\nexit 0\n')
    d = start(daemon_factory, args=[f"--upload-check={check}", "--upload-check-timeout=2"])
    disk(d, "write/old.txt").write_bytes(b"old content\n")
    raw = login(d)
    cases = [
        (b"bad data", b"550 Upload refused by the upload check.\r\n"),
        (b"slow data", b"550 Upload check timed out; upload refused.\r\n"),
    ]
    for data, reply in cases:
        assert store_passive(raw, "STOR write/old.txt", data)[1] == reply
        # Undone as a failed transfer: the old file in place, nothing left beside it.
        assert disk(d, "write/old.txt").read_bytes() == b"old content\n"
        assert sorted(p.name for p in disk(d, "write").iterdir()) == ["old.txt"]
        assert not mark.exists()
    assert store_passive(raw, "STOR up/new.txt", b"bad")[1] == cases[0][1]
    assert not disk(d, "up/new.txt").exists()
    assert store_passive(raw, "STOR write/old.txt", b"good data")[1] == OK
    assert mark.exists()  # the 226 came after the check had run
    assert disk(d, "write/old.txt").read_bytes() == b"good data"


def test_a_hanging_program_is_killed_at_its_time_out_and_the_client_never_waits(daemon_factory, tmp_path):
    pids = tmp_path / "pids"
    program = script(tmp_path / "hang", f"sleep 300 &\necho $$ $! > {pids}\nwait\n")
    d = start(daemon_factory, args=[f"--on-event=upload:{program}", "--event-timeout=2",
                                    f"--metrics-file={tmp_path / 'metrics'}"])
    raw = login(d)
    began = time.monotonic()
    assert store_passive(raw, "STOR write/a.txt", b"data")[1] == OK
    assert time.monotonic() - began < 1.5
    assert wait_for(lambda: pids.exists() and len(pids.read_text().split()) == 2, 10)
    shell, sleeper = map(int, pids.read_text().split())
    assert pid_alive(shell) and pid_alive(sleeper)
    assert wait_for(lambda: "killed at its time-out of 2 seconds" in d.log(), 10)
    # The whole group goes: the program and what it started.
    assert wait_for(lambda: not pid_alive(shell) and not pid_alive(sleeper), 5)
    assert d.stop() == 0
    values = metrics(tmp_path / "metrics")
    assert values["velmorad_events_failed_total"][0] == 1
    assert values["velmorad_events_run_total"][0] == 0


def test_a_full_queue_drops_and_counts_without_blocking_clients(daemon_factory, tmp_path):
    program = script(tmp_path / "slow", "sleep 3\n")
    d = start(daemon_factory, args=[f"--on-event=upload:{program}", "--event-queue=1", "--event-programs=1",
                                    f"--metrics-file={tmp_path / 'metrics'}"])
    raw = login(d)
    began = time.monotonic()
    for n in range(4):
        assert store_passive(raw, f"STOR write/{n}.txt", b"x")[1] == OK
    assert time.monotonic() - began < 2
    # One runs, one waits, two are dropped, each with a counted line.
    assert wait_for(lambda: "upload event dropped (2 dropped since start)" in d.log(), 10)
    assert "upload event dropped (1 dropped since start)" in d.log()
    assert "(3 dropped" not in d.log()
    assert wait_for(lambda: metrics(tmp_path / "metrics")["velmorad_events_run_total"][0] == 2, 20)
    assert d.stop() == 0
    assert metrics(tmp_path / "metrics")["velmorad_events_dropped_total"][0] == 2


def test_a_feed_reads_one_line_per_event_and_is_restarted_when_it_ends(daemon_factory, tmp_path):
    # Each instance tags its lines with its pid; a line naming "stop" makes it end, the end of
    # its input leaves a mark.
    out = tmp_path / "feed"
    reader = script(tmp_path / "reader", f"env > {tmp_path}/env.$$\n"
                                         f"while read -r line; do\n  echo \"$$ $line\" >> {out}\n"
                                         '  case "$line" in *stop*) exit 0;; esac\ndone\n'
                                         f"echo \"$$ end\" >> {out}\n")
    d = start(daemon_factory, args=[f"--event-feed=upload,mkdir:{reader}", f"--metrics-file={tmp_path / 'metrics'}"])
    raw = login(d)

    def lines():
        return [line.split(" ", 1) for line in out.read_text().splitlines()] if out.exists() else []

    assert store_passive(raw, "STOR write/a.txt", b"0123456789")[1] == OK
    assert raw.command("DELE write/a.txt").startswith(b"250")  # not followed
    assert raw.command("MKD write/sub").startswith(b"257")
    assert store_passive(raw, "STOR write/stop.txt", b"x")[1] == OK
    assert wait_for(lambda: "ended with exit code 0; restarted in 1 second" in d.log(), 10)
    # Taken while no reader runs: kept for the next one.
    assert store_passive(raw, "STOR write/c.txt", b"abc")[1] == OK
    assert wait_for(lambda: len(lines()) == 4, 10)
    first = [json.loads(text) for _, text in lines()]
    assert [e["event"] for e in first] == ["upload", "mkdir", "upload", "upload"]
    assert first[0]["path"] == "/write/a.txt" and first[0]["bytes"] == 10 and first[0]["user"] == USER
    assert first[0]["host_path"] == str(disk(d, "write/a.txt"))
    assert first[0]["replaced"] is False and first[3]["path"] == "/write/c.txt"
    pids = [pid for pid, _ in lines()]
    assert pids[0] == pids[1] == pids[2] != pids[3]
    env = (tmp_path / f"env.{pids[0]}").read_text().splitlines()
    assert [v for v in env if v.startswith("PATH=") or "VELMORA" in v] == ["PATH=/usr/local/bin:/usr/bin:/bin"]
    # At the daemon's end the reader sees the end of its input and finishes.
    assert d.stop() == 0
    assert wait_for(lambda: lines()[-1] == [pids[3], "end"], 5)
    values = metrics(tmp_path / "metrics")
    assert values["velmorad_events_fed_total"][0] == 4
    assert values["velmorad_events_dropped_total"][0] == 0


def read_to_end(fd, timeout):
    """What a non-blocking pipe holds until every writer has closed it (or the time is up)."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            block = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not block:
            break
        data += block
    return data


def test_a_feed_that_never_reads_costs_clients_nothing_and_its_lines_are_bounded(daemon_factory, tmp_path):
    pid_file = tmp_path / "pid"
    sleeper = script(tmp_path / "sleeper", f"echo $$ > {pid_file}\nexec sleep 300\n")
    d = start(daemon_factory, args=[f"--event-feed=upload:{sleeper}", "--event-queue=4",
                                    f"--metrics-file={tmp_path / 'metrics'}"])
    raw = login(d)
    assert wait_for(pid_file.exists, 5)
    pid = int(pid_file.read_text())
    # A second reader of the feed's pipe that reads nothing until the end: afterwards it tells
    # exactly which lines the pipe took, however the kernel packed them into its pages.
    pipe = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NONBLOCK)
    try:
        uploads = 140  # long names make long lines: the pipe (64 KiB) is full after 50 to 80 of them
        names = [f"write/{n:03d}{'x' * 200}" for n in range(uploads)]
        slowest = 0.0
        for name in names:
            began = time.monotonic()
            assert store_passive(raw, f"STOR {name}", b"x")[1] == OK
            slowest = max(slowest, time.monotonic() - began)
        assert slowest < 1.0
        assert wait_for(lambda: "upload event dropped (1 dropped since start)" in d.log(), 10)
        assert f"Event feed {sleeper} full: upload event dropped" in d.log()
        # Events and counts cross between daemon and helper in batches 20 ms apart: let the last arrive.
        time.sleep(0.3)
        assert d.stop() == 0
        # It never read its input to the end: killed once its time to finish has passed.
        assert wait_for(lambda: not pid_alive(pid), 5)
        held = read_to_end(pipe, 5)
    finally:
        os.close(pipe)
    lines = held.split(b"\n")[:-1]  # a line the pipe took only part of was never counted as fed
    values = metrics(tmp_path / "metrics")
    fed, dropped = values["velmorad_events_fed_total"][0], values["velmorad_events_dropped_total"][0]
    # The pipe holds the first uploads, none skipped: nothing was dropped while it had room.
    assert [json.loads(line)["path"] for line in lines] == ["/" + name for name in names[:len(lines)]]
    assert fed == len(lines) >= 16
    # Every other event was dropped, but for the few the feed still held at the end.
    assert dropped > 0 and uploads - 5 <= fed + dropped <= uploads


class HookServer(http.server.BaseHTTPRequestHandler):
    received = []
    failures_left = 1  # the first POST is answered 500: the sender tries again

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        type(self).received.append((dict(self.headers), body))
        failing = type(self).failures_left > 0
        type(self).failures_left -= 1
        self.send_response(500 if failing else 204)
        self.end_headers()

    def log_message(self, *args):
        pass


def test_a_webhook_gets_the_event_signed_and_is_retried(daemon_factory, tmp_path):
    secret = "s3cret-never-logged"
    (tmp_path / "secret").write_text(secret + "\n")
    server = http.server.HTTPServer(("127.0.0.1", 0), HookServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_port}/hook?token=abc"
        d = start(daemon_factory, args=["-c3", f"--webhook=login:{url}",
                                        f"--webhook-secret-file={tmp_path / 'secret'}"])
        login(d)
        assert wait_for(lambda: len(HookServer.received) == 2, 15)
        for headers, body in HookServer.received:
            event = json.loads(body)
            assert event["event"] == "login" and event["user"] == USER
            assert headers["X-Velmora-Event"] == "login"
            expected = hmac.new(secret.encode(), body, hashlib.sha256).hexdigest()
            assert headers["X-Velmora-Signature"] == "sha256=" + expected
        # SECURITY: the secret is in no log and on no command line.
        assert secret not in d.log()
        assert secret.encode() not in open(f"/proc/{d.pid}/cmdline", "rb").read()
    finally:
        server.shutdown()
        server.server_close()


def test_checksums_match_sha256sum_and_need_the_read_right(daemon_factory, tmp_path):
    users = {USER: {"rt": "/c", "rd": "/c/pub", "wd": "/c/write", "ud": ""}}
    d = daemon_factory(users=users, args=["--hash-limit=1K"])
    for name in ("pub", "write"):
        (d.root / "c" / name).mkdir()
    data = os.urandom(1000)
    disk(d, "pub/file.bin").write_bytes(data)
    disk(d, "pub/big.bin").write_bytes(b"x" * 1025)
    disk(d, "write/secret.bin").write_bytes(data)
    raw = login(d)
    sha256 = subprocess.run(["sha256sum", str(disk(d, "pub/file.bin"))], capture_output=True,
                            text=True, check=True).stdout.split()[0]
    assert raw.command("HASH pub/file.bin") == f"213 SHA-256 0-1000 {sha256} pub/file.bin\r\n".encode()
    assert raw.command("XSHA256 pub/file.bin") == f"250 {sha256}\r\n".encode()
    others = [
        ("SHA-512", "XSHA512", hashlib.sha512(data).hexdigest()),
        ("SHA-1", "XSHA1", hashlib.sha1(data).hexdigest()),
        ("MD5", "XMD5", hashlib.md5(data).hexdigest()),
        ("CRC32", "XCRC", f"{zlib.crc32(data):08X}"),
    ]
    for algorithm, word, digest in others:
        assert raw.command(f"OPTS HASH {algorithm.lower()}") == f"200 {algorithm}\r\n".encode()
        assert raw.command("HASH pub/file.bin") == f"213 {algorithm} 0-1000 {digest} pub/file.bin\r\n".encode()
        assert raw.command(f"{word} /pub/file.bin") == f"250 {digest}\r\n".encode()
    assert raw.command("OPTS HASH") == b"200 CRC32\r\n"
    assert raw.command("OPTS HASH SHA-3") == b"501 Unknown algorithm.\r\n"
    # SECURITY: without the read right, nothing of the content is told.
    for command in ("HASH write/secret.bin", "XSHA256 write/secret.bin", "XCRC write/secret.bin",
                    "HASH pub/missing", "HASH ../../etc/passwd"):
        assert raw.command(command) == b"550 File not accessible.\r\n", command
    assert raw.command("HASH pub/big.bin") == b"550 File too large to hash (more than 1024 bytes).\r\n"
    assert raw.command("XSHA2 pub/file.bin").startswith(b"502")
    feat = raw.command("FEAT").decode()
    assert " HASH SHA-256;SHA-512;SHA-1;MD5;CRC32*\r\n" in feat
    assert all(f" {word}\r\n" in feat for word in ("XCRC", "XMD5", "XSHA1", "XSHA256", "XSHA512"))


# The unit tests read every refusal's text; here: a bad hook stops the start.
@pytest.mark.parametrize("option", ["--on-event=upload:relative/path", "--event-feed=upload:relative/path", "--webhook=login:ftp://example.org/",
                                    "--webhook-secret-file=/nonexistent"])
def test_event_options_are_checked_at_start(daemon_factory, option):
    d = daemon_factory(args=[option], wait=False)
    assert d.wait_exit() == 2
    assert option.split("=")[0] in d.stderr()
