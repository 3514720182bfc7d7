"""`make run`'s demo as a newcomer meets it: the README's examples work with the clients the
setup installs, the guest uploads into incoming/, the demo user replaces its own files, and
the connection numbers go on from one run to the next."""
import ftplib
import io
import os
import re
import subprocess
import sys
from pathlib import Path

from conftest import BIN, free_port, stop_process, wait_for
from daemon import _listening

REPO = Path(__file__).resolve().parents[2]


def start_demo(build, port):
    env = dict(os.environ, VELMORA_DEMO_PORT=str(port))
    proc = subprocess.Popen([str(REPO / "scripts" / "run-demo"), str(build)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=open(build / "stderr.txt", "ab"))
    assert wait_for(lambda: _listening(port) or proc.poll() is not None, 30)
    assert proc.poll() is None, (build / "stderr.txt").read_text()
    return proc


def demo_checkout(tmp_path):
    """A checkout's build/ in tmp_path with the tested programs as its bin/, and `make run`'s
    demo started there: (build, port, process)."""
    build = tmp_path / "build"
    build.mkdir()
    (build / "bin").symlink_to(BIN)
    port = free_port()
    return build, port, start_demo(build, port)


def test_the_demo_does_what_the_readme_promises(tmp_path):
    build, port, proc = demo_checkout(tmp_path)
    try:
        url = f"ftp://127.0.0.1:{port}"
        got = subprocess.run(["curl", "-sS", f"{url}/pub/README.txt"], capture_output=True, timeout=30)
        assert got.stdout == b"Welcome to the Velmora demo.\n", got.stderr
        (tmp_path / "notes.txt").write_bytes(b"notes\n")
        up = subprocess.run(["curl", "-sS", "-T", str(tmp_path / "notes.txt"), f"{url}/incoming/"],
                            capture_output=True, timeout=30)
        assert up.returncode == 0, up.stderr
        assert (build / "demo" / "c" / "incoming" / "notes.txt").read_bytes() == b"notes\n"

        guest = ftplib.FTP()
        guest.connect("127.0.0.1", port, timeout=20)
        guest.login("anonymous", "me@example.org")
        guest.cwd("incoming")  # enters, but may not look inside or read back
        guest.storbinary("STOR more.txt", io.BytesIO(b"more\n"))
        try:
            names = guest.nlst()
        except ftplib.error_perm:
            names = []
        assert names == []
        try:
            guest.retrbinary("RETR notes.txt", print)
            raise AssertionError("the guest read back an upload")
        except ftplib.error_perm:
            pass
        guest.quit()

        demo = ftplib.FTP()
        demo.connect("127.0.0.1", port, timeout=20)
        demo.login("demo", "demo")
        demo.storbinary("STOR mine.txt", io.BytesIO(b"first\n"))
        demo.storbinary("STOR mine.txt", io.BytesIO(b"second\n"))  # its own file, replaced
        demo.quit()
        assert (build / "demo" / "c" / "home" / "demo" / "mine.txt").read_bytes() == b"second\n"
    finally:
        stop_process(proc)

    def serials():
        log = (build / "demo" / "ftpCmd.log").read_text(errors="replace")
        return [int(n) for n in re.findall(r"^(\d+):Connection from", log, re.M)]

    first = serials()
    # Another port: the old one may still be held by closed connections (TIME_WAIT).
    port = free_port()
    proc = start_demo(build, port)
    try:
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.quit()
        assert wait_for(lambda: len(serials()) == len(first) + 1, 10)
    finally:
        stop_process(proc)
    assert serials()[-1] == max(first) + 1  # numbers go on; they do not start at 1 again


def readme_blocks(heading):
    """The fenced code blocks of one section of the README: [(language, text)]."""
    text = (REPO / "README.md").read_text()
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```(\w+)\n(.*?)```", section, re.S)


def test_the_readmes_client_lines_work_as_written(tmp_path):
    """Each line of the README's "Trying it" block and its Python example, run as written
    (only the port moved) from a checkout whose build/ is `make run`'s."""
    build, port, proc = demo_checkout(tmp_path)
    try:
        blocks = readme_blocks("Trying it")
        assert [language for language, _ in blocks] == ["sh", "python"]
        lines = [line for line in blocks[0][1].splitlines() if line.strip()]
        assert len(lines) >= 6
        env = dict(os.environ, HOME=str(tmp_path))  # rclone and lftp keep their settings there
        for line in lines:
            r = subprocess.run(["bash", "-c", line.replace("2121", str(port))], cwd=tmp_path, env=env,
                               capture_output=True, timeout=60)
            assert r.returncode == 0, (line, r.stdout[-2000:], r.stderr[-2000:])
        assert (build / "demo" / "c" / "incoming" / "notes.txt").read_bytes() == b"hello\n"
        assert (build / "demo" / "c" / "home" / "demo" / "notes.txt").read_bytes() == b"hello\n"

        # What the README says of a second upload, word for word.
        again = subprocess.run(["curl", "-sS", "-T", "notes.txt", f"ftp://127.0.0.1:{port}/incoming/"],
                               cwd=tmp_path, capture_output=True, timeout=30)
        assert again.returncode != 0
        promised = "550 notes.txt: File exists; this account may not replace files."
        assert promised in (REPO / "README.md").read_text()
        assert wait_for(lambda: promised in (build / "demo" / "ftpCmd.log").read_text(errors="replace"), 10)

        script = blocks[1][1].replace("2121", str(port))
        r = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert "notes.txt" in r.stdout
    finally:
        stop_process(proc)
    assert proc.returncode == 0


def test_the_demo_certificate_names_every_loopback_name(tmp_path):
    build, _, proc = demo_checkout(tmp_path)
    stop_process(proc)
    cert = build / "demo" / "localhost.crt"
    for check in (["-checkhost", "localhost"], ["-checkip", "127.0.0.1"], ["-checkip", "::1"]):
        r = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", *check], capture_output=True, text=True)
        assert "does match" in r.stdout, (check, r.stdout)
