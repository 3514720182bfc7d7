"""Downloads and uploads with real clients (ftplib, curl, lftp), in active and passive mode,
in types A and I, compared byte for byte; the ASCII conversion's edge cases; the transfer log."""
import os
import random
import shutil
import subprocess

import pytest

from transfer_support import (USER, ascii_wire, disk, login, retrieve_passive, start,
                              store_passive, transfer_log_lines)

# Every byte value, every line-end combination, and a CR LF cut by the 16384-byte block
# boundary of the server's file reads.
def sample_bytes():
    rng = random.Random(5)
    body = bytes(range(256)) + b"a\nb\r\nc\rd\r\r\ne\n\n\r"
    body += bytes(rng.randrange(256) for _ in range(16383 - len(body))) + b"\r\n"
    body += bytes(rng.randrange(256) for _ in range(40000)) + b"\r"
    return body


SAMPLE = sample_bytes()
assert SAMPLE[16383:16385] == b"\r\n"


@pytest.fixture
def daemon(daemon_factory):
    d = start(daemon_factory)
    disk(d, "pub/sample.bin").write_bytes(SAMPLE)
    return d


@pytest.mark.parametrize("passive_mode", [True, False], ids=["passive", "active"])
def test_ftplib_types_and_modes(daemon, passive_mode):
    ftp = daemon.connect()
    assert ftp.login(USER, "x").startswith("230")
    ftp.set_pasv(passive_mode)

    got = bytearray()
    assert ftp.retrbinary("RETR pub/sample.bin", got.extend) == "226 Transfer complete."
    assert bytes(got) == SAMPLE

    ftp.voidcmd("TYPE A")
    with ftp.transfercmd("RETR pub/sample.bin") as conn:
        wire = b"".join(iter(lambda: conn.recv(65536), b""))
    assert ftp.voidresp() == "226 Transfer complete."
    assert wire == ascii_wire(SAMPLE)

    # Uploads are stored exactly as received in both types.
    for type_, name in (("I", "write/up-i.bin"), ("A", "write/up-a.bin")):
        ftp.voidcmd(f"TYPE {type_}")
        with ftp.transfercmd(f"STOR {name}") as conn:
            conn.sendall(SAMPLE)
        assert ftp.voidresp() == "226 Transfer complete."
        assert disk(daemon, name).read_bytes() == SAMPLE
    ftp.quit()


def curl_round_trip(daemon, tmp_path, common, base, upload_name):
    """curl (its options in `common`, the server's URL in `base`) downloads in type I and A
    and uploads in type I; each result is checked against the disk."""
    out = tmp_path / "out.bin"
    subprocess.run([*common, "-o", str(out), f"{base}/pub/sample.bin"], check=True)
    assert out.read_bytes() == SAMPLE
    # curl turns the CR LF of a type A download back into LF on its side, so a text file
    # with LF and CR LF line ends comes back with LF only.
    lines = b"".join(b"line %d\n" % i if i % 3 else b"line %d\r\n" % i for i in range(5000))
    disk(daemon, "pub/lines.txt").write_bytes(lines)
    subprocess.run([*common, "--use-ascii", "-o", str(out), f"{base}/pub/lines.txt"], check=True)
    assert out.read_bytes() == lines.replace(b"\r\n", b"\n")
    source = tmp_path / "source.bin"
    source.write_bytes(SAMPLE)
    subprocess.run([*common, "-T", str(source), f"{base}/{upload_name}"], check=True)
    assert disk(daemon, upload_name).read_bytes() == SAMPLE


@pytest.mark.parametrize("mode_args", [[], ["--ftp-port", "127.0.0.1"]], ids=["passive", "active"])
def test_curl_types_and_modes(daemon, tmp_path, mode_args):
    base = f"ftp://127.0.0.1:{daemon.port}"
    common = ["curl", "-sS", "--max-time", "60", "--user", f"{USER}:x", "--ftp-method", "nocwd", *mode_args]
    curl_round_trip(daemon, tmp_path, common, base, "write/curl-i.bin")
    text = tmp_path / "source.txt"
    text.write_bytes(b"line one\nline two\r\nthree\n")
    subprocess.run([*common, "--use-ascii", "-T", str(text), f"{base}/write/curl-a.txt"], check=True)
    # curl puts a CR before every LF on the wire in type A; the server keeps what it received.
    assert disk(daemon, "write/curl-a.txt").read_bytes() == text.read_bytes().replace(b"\n", b"\r\n")


@pytest.mark.skipif(shutil.which("lftp") is None, reason="lftp is not installed")
@pytest.mark.parametrize("passive_mode", ["on", "off"], ids=["passive", "active"])
def test_lftp_types_and_modes(daemon, tmp_path, passive_mode):
    source = tmp_path / "source.bin"
    source.write_bytes(SAMPLE)
    script = "; ".join([
        f"set ftp:passive-mode {passive_mode}", "set ftp:port-ipv4 127.0.0.1",
        "set ftp:use-feat off", "set ftp:use-mdtm off", "set ftp:use-size off",
        "set net:max-retries 1", "set net:timeout 20", "set xfer:clobber on",
        f"get pub/sample.bin -o {tmp_path}/got.bin",
        f"get -a pub/sample.bin -o {tmp_path}/got-a.bin",
        f"put {source} -o write/lftp.bin",
        "bye",
    ])
    result = subprocess.run(["lftp", "-u", f"{USER},x", "-p", str(daemon.port), "-e", script, "127.0.0.1"],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "got.bin").read_bytes() == SAMPLE
    assert disk(daemon, "write/lftp.bin").read_bytes() == SAMPLE
    # lftp turns the CR LF of a type A download back into LF on its side.
    assert (tmp_path / "got-a.bin").read_bytes() == ascii_wire(SAMPLE).replace(b"\r\n", b"\n")


ASCII_CASES = [
    ("lone LF", b"a\nb\n", b"a\r\nb\r\n"),
    ("CR LF unchanged", b"a\r\nb", b"a\r\nb"),
    ("lone CR unchanged", b"a\rb", b"a\rb"),
    ("CR CR LF", b"\r\r\n", b"\r\r\r\n"),
    ("CR at the end", b"x\r", b"x\r"),
    ("CR LF across the block boundary", b"x" * 16383 + b"\r\n" + b"y\n", b"x" * 16383 + b"\r\ny\r\n"),
    ("CR at a block end before CR LF", b"x" * 16383 + b"\r\r\n", b"x" * 16383 + b"\r\r\r\n"),
    ("empty file", b"", b""),
]


def test_ascii_edge_cases_and_logged_counts(daemon):
    raw = login(daemon)
    for i, (label, content, wire) in enumerate(ASCII_CASES):
        disk(daemon, f"pub/case{i}.txt").write_bytes(content)
        first, data, final = retrieve_passive(raw, f"pub/case{i}.txt", "A")
        assert first == b"150 Opening ASCII mode data connection\r\n", label
        assert data == wire, label
        assert final == b"226 Transfer complete.\r\n", label
    first, data, final = retrieve_passive(raw, "pub/sample.bin", "I")
    assert first == b"150 Opening BINARY mode data connection\r\n"
    assert data == SAMPLE

    matches, lines = transfer_log_lines(daemon, len(ASCII_CASES) + 1)
    assert len(lines) == len(ASCII_CASES) + 1 and all(matches), lines
    # In type A the count is what went on the wire, inserted CRs included.
    for (label, _, wire), m in zip(ASCII_CASES, matches):
        assert int(m.group(6)) == len(wire), label
    assert int(matches[-1].group(6)) == len(SAMPLE)


def test_transfer_log_lines_of_a_download_and_an_upload(daemon):
    raw = login(daemon)
    retrieve_passive(raw, "pub/sample.bin")
    assert store_passive(raw, "STOR write/new.bin", b"0123456789")[1] == b"226 Transfer complete.\r\n"
    matches, lines = transfer_log_lines(daemon, 2)
    assert len(lines) == 2 and all(matches), lines
    down, up = matches
    assert down.group(4) == up.group(4) == "127.0.0.1"
    assert (down.group(5), int(down.group(6)), down.group(7)) == ("sent", len(SAMPLE), "c:/pub/sample.bin")
    assert (up.group(5), int(up.group(6)), up.group(7)) == ("received", 10, "c:/write/new.bin")
    # Fixed columns: address in 16, direction in 9, count right-aligned in 8.
    assert lines[1].split(":", 1)[1][14:] == "127.0.0.1       received       10 c:/write/new.bin\r"
    assert down.group(1) == up.group(1)  # the connection's serial number


def test_large_binary_round_trip_is_exact(daemon, tmp_path):
    """A file larger than any buffer on the way, through curl, both directions."""
    big = disk(daemon, "pub/big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20) * 24)
    base = f"ftp://127.0.0.1:{daemon.port}"
    common = ["curl", "-sS", "--max-time", "120", "--user", f"{USER}:x", "--ftp-method", "nocwd"]
    out = tmp_path / "big.bin"
    subprocess.run([*common, "-o", str(out), f"{base}/pub/big.bin"], check=True)
    assert out.read_bytes() == big.read_bytes()
    subprocess.run([*common, "-T", str(out), f"{base}/write/big-copy.bin"], check=True)
    assert disk(daemon, "write/big-copy.bin").read_bytes() == big.read_bytes()
    matches, _ = transfer_log_lines(daemon, 2)
    assert [int(m.group(6)) for m in matches] == [24 << 20, 24 << 20]
