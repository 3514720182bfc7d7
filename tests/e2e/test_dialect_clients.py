"""Real clients of the modern dialect: resumed downloads with curl, lftp, wget and ftplib,
ftplib's MLSD and ABOR, rclone listing, copying and syncing, IPv6 with EPSV and EPRT, and
non-ASCII names after OPTS UTF8 ON."""
import ftplib
import os
import shutil
import subprocess

import pytest

from dialect_support import A_TXT, Session, start
from test_dialect_rfc2428 import needs_ipv6

BIG = bytes(range(251)) * 40000      # about 10 MB, a pattern that shows a misplaced byte
CUT = 3_333_333                      # the cut download's length: no block boundary


@pytest.fixture
def d(daemon_factory):
    d = start(daemon_factory, args=["-c3"], env={"TZ": "UTC"})
    (d.ftp_root / "pub" / "big.bin").write_bytes(BIG)
    return d


def need(tool):
    if not shutil.which(tool):
        pytest.fail(f"{tool} is not installed; scripts/bootstrap installs it")


def run(args, timeout=60, **kwargs):
    result = subprocess.run(args, capture_output=True, timeout=timeout, **kwargs)
    assert result.returncode == 0, (args, result.stdout, result.stderr)
    return result


def cut_copy(path):
    path.write_bytes(BIG[:CUT])
    return path


def sent_in_transfers(d):
    """The byte counts of the transfer log's lines."""
    return [int(line.split()[-2]) for line in d.transfer_log.read_text("latin-1").splitlines() if line]


def test_curl_resumes_a_cut_download(d, tmp_path):
    need("curl")
    local = cut_copy(tmp_path / "big.bin")
    run(["curl", "-sS", "-C", "-", "-o", str(local), f"ftp://u:x@127.0.0.1:{d.port}/pub/big.bin"])
    assert local.read_bytes() == BIG
    assert f"REST {CUT}" in d.log()


def test_lftp_get_c_resumes(d, tmp_path):
    need("lftp")
    local = cut_copy(tmp_path / "big.bin")
    run(["lftp", "-u", "u,x", "-p", str(d.port), "-e",
         f"set net:max-retries 1; set net:timeout 10; get -c pub/big.bin -o {local}; quit", "127.0.0.1"])
    assert local.read_bytes() == BIG
    assert f"REST {CUT}" in d.log()


def test_wget_c_resumes(d, tmp_path):
    need("wget")
    cut_copy(tmp_path / "big.bin")
    run(["wget", "-q", "-c", "--tries=1", "-P", str(tmp_path), f"ftp://u:x@127.0.0.1:{d.port}/pub/big.bin"])
    assert (tmp_path / "big.bin").read_bytes() == BIG
    assert f"REST {CUT}" in d.log()


def test_ftplib_rest_mlsd_and_abort(d):
    ftp = d.connect()
    ftp.login("u", "x")
    got = bytearray()
    ftp.retrbinary("RETR pub/big.bin", got.extend, rest=CUT)
    assert bytes(got) == BIG[CUT:]
    entries = dict(ftp.mlsd("pub", facts=["type", "size", "modify"]))
    assert entries["a.txt"] == {"type": "file", "size": "1024", "modify": "20200913122640"}
    assert entries["sub"]["type"] == "dir" and entries["."]["type"] == "cdir"
    # ABOR in the middle of a download: 426 for the transfer, 226 for the ABOR, and the
    # connection goes on.
    ftp.voidcmd("TYPE I")
    conn = ftp.transfercmd("RETR pub/big.bin")
    assert len(conn.recv(8192)) > 0
    assert ftp.abort() == "426 Connection closed; transfer aborted."
    assert ftp.getresp() == "226 ABOR command successful."
    conn.close()
    assert ftp.pwd() == "/"
    assert ftp.size("pub/a.txt") == 1024
    ftp.quit()


def rclone(d, tmp_path, *args):
    need("rclone")
    env = dict(os.environ, RCLONE_CONFIG=str(tmp_path / "rclone.conf"), TZ="UTC",
               RCLONE_CONFIG_VELMORA_TYPE="ftp", RCLONE_CONFIG_VELMORA_HOST="127.0.0.1",
               RCLONE_CONFIG_VELMORA_PORT=str(d.port), RCLONE_CONFIG_VELMORA_USER="u",
               RCLONE_CONFIG_VELMORA_PASS=subprocess.run(["rclone", "obscure", "x"], capture_output=True,
                                                          text=True, check=True).stdout.strip())
    return run(["rclone", "--low-level-retries", "1", "--retries", "1", *args], env=env, timeout=120).stdout.decode()


def test_rclone_lists_copies_both_ways_and_syncs(d, tmp_path):
    listing = {line.split()[3]: line.split()[:3] for line in rclone(d, tmp_path, "lsl", "velmora:pub").splitlines()}
    assert listing == {"a.txt": ["1024", "2020-09-13", "12:26:40.000000000"],
                       "b.txt": ["1", "2020-09-13", "12:26:40.000000000"],
                       "big.bin": [str(len(BIG)), *listing["big.bin"][1:]],
                       "sub/deep.txt": ["4", "2020-09-13", "12:26:40.000000000"]}

    down = tmp_path / "down"
    rclone(d, tmp_path, "copy", "velmora:pub", str(down))
    assert (down / "big.bin").read_bytes() == BIG and (down / "sub" / "deep.txt").read_bytes() == b"deep"

    local = tmp_path / "local"
    (local / "inner").mkdir(parents=True)
    (local / "one.bin").write_bytes(A_TXT)
    (local / "inner" / "two.txt").write_bytes(b"two")
    rclone(d, tmp_path, "copy", str(local), "velmora:write/copy")
    assert (d.ftp_root / "write/copy/one.bin").read_bytes() == A_TXT
    assert (d.ftp_root / "write/copy/inner/two.txt").read_bytes() == b"two"

    (local / "one.bin").unlink()
    (local / "three.txt").write_bytes(b"3")
    rclone(d, tmp_path, "sync", str(local), "velmora:write/copy")
    remote = d.ftp_root / "write/copy"
    assert sorted(str(p.relative_to(remote)) for p in remote.rglob("*") if p.is_file()) == [
        "inner/two.txt", "three.txt"]
    assert rclone(d, tmp_path, "check", str(local), "velmora:write/copy") is not None


@needs_ipv6
def test_curl_lftp_and_ftplib_over_ipv6(d, tmp_path):
    need("curl")
    need("lftp")
    url = f"ftp://u:x@[::1]:{d.port}/pub/a.txt"
    passive = run(["curl", "-sS", "-g", url]).stdout
    active = run(["curl", "-sS", "-g", "--ftp-port", "::1", url]).stdout
    assert passive == A_TXT and active == A_TXT
    for mode in ("on", "off"):
        out = tmp_path / f"lftp-{mode}.txt"
        run(["lftp", "-u", "u,x", "-e", f"set net:max-retries 1; set ftp:passive-mode {mode}; "
             f"get pub/a.txt -o {out}; quit", f"ftp://[::1]:{d.port}"])
        assert out.read_bytes() == A_TXT
    for passive_mode in (True, False):
        ftp = ftplib.FTP()
        ftp.connect("::1", d.port, timeout=10)
        ftp.login("u", "x")
        ftp.set_pasv(passive_mode)
        got = bytearray()
        ftp.retrbinary("RETR pub/a.txt", got.extend)
        assert bytes(got) == A_TXT
        ftp.quit()
    log = d.log()
    assert ":EPSV\r\n" in log and ":EPRT |2|::1|" in log and ":EPRT |2|::|" in log  # lftp names "::"


def test_non_ascii_names_round_trip_after_opts_utf8(d):
    d2 = d
    name = "Grüße-日本語-ñ.txt"
    ftp = ftplib.FTP(encoding="utf-8")
    ftp.connect("127.0.0.1", d2.port, timeout=10)
    ftp.login("u", "x")
    assert ftp.sendcmd("OPTS UTF8 ON") == "200 UTF8 set to on"
    ftp.cwd("write")
    ftp.storbinary(f"STOR {name}", __import__("io").BytesIO(b"utf8"))
    assert (d2.ftp_root / "write" / name).read_bytes() == b"utf8"
    assert name in ftp.nlst()
    assert name in dict(ftp.mlsd())
    lines = []
    ftp.retrlines("LIST", lines.append)
    assert any(line.endswith(" " + name) for line in lines)
    got = bytearray()
    ftp.retrbinary(f"RETR {name}", got.extend)
    assert bytes(got) == b"utf8"
    assert ftp.sendcmd(f"MLST {name}").splitlines()[1].endswith(f" /write/{name}")
    ftp.quit()
