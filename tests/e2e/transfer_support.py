"""Helpers shared by the transfer tests: a daemon with a user whose tree has read-only,
write, upload-only and write+upload directories, data connections made by hand, and the
reference line-end conversion of type A downloads."""
import re
import socket
import time

# The user "u" has no password: USER alone logs it in.
USER = "u"
TREE_USERS = {
    USER: {
        "rt": "/c",
        "rd": "/c",
        "wd": "/c/write:/c/both",
        "ud": "/c/up:/c/both",
    }
}
DIRS = ("pub", "write", "up", "both")


def start(daemon_factory, args=(), **options):
    """A daemon with the user's tree under <root>/c; transfer log on (-f)."""
    d = daemon_factory(users=TREE_USERS, args=["-f", *args], **options)
    for name in DIRS:
        (d.root / "c" / name).mkdir(exist_ok=True)
    return d


def disk(d, path):
    """The host path of a virtual path of the user (root /c)."""
    return d.root / "c" / path.lstrip("/")


def login(d, timeout=10.0):
    raw = d.raw(timeout=timeout)
    reply = raw.command(f"USER {USER}")
    assert reply.endswith(b"230 User u logged in.\r\n"), reply
    return raw


def raw_client_on(sock, timeout=10.0):
    """A RawClient on a control socket the test connected itself; the greeting is read."""
    from daemon import RawClient
    raw = RawClient.__new__(RawClient)
    raw.sock, raw.buffer = sock, b""
    sock.settimeout(timeout)
    raw.greeting = raw.reply()
    return raw


def ascii_wire(data: bytes) -> bytes:
    """What a type A download puts on the wire: a CR and the byte after it go unchanged,
    every other LF gets a CR in front."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x0D:
            out += data[i:i + 2]
            i += 2
            continue
        if b == 0x0A:
            out += b"\r"
        out.append(b)
        i += 1
    return bytes(out)


def parse_227(reply: bytes):
    m = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
    assert m, reply
    n = [int(x) for x in m.groups()]
    return ".".join(map(str, n[:4])), n[4] * 256 + n[5]


def passive(raw):
    """PASV; returns (host, port) from the 227 reply."""
    reply = raw.command("PASV")
    assert reply.startswith(b"227 Entering Passive Mode ("), reply
    return parse_227(reply)


def read_all(sock, timeout=30.0):
    sock.settimeout(timeout)
    chunks = []
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def retrieve_passive(raw, name, type_="I"):
    """RETR over a new passive connection: (preliminary reply, data, final reply)."""
    assert raw.command(f"TYPE {type_}").startswith(b"200")
    host, port = passive(raw)
    with socket.create_connection((host, port), timeout=10) as data_sock:
        first = raw.command(f"RETR {name}")
        data = read_all(data_sock) if first.startswith(b"150") else b""
    final = raw.reply() if first.startswith(b"150") else first
    return first, data, final


def store_passive(raw, command, data: bytes, type_="I"):
    """STOR/STOU/APPE over a new passive connection: (preliminary reply, final reply)."""
    assert raw.command(f"TYPE {type_}").startswith(b"200")
    host, port = passive(raw)
    with socket.create_connection((host, port), timeout=10) as data_sock:
        first = raw.command(command)
        if not first.startswith(b"150"):
            return first, first
        data_sock.sendall(data)
    return first, raw.reply()


def resume(raw, name, offset, payload):
    """REST and STOR in type I over a new passive connection: (preliminary, final reply)."""
    assert raw.command("TYPE I").startswith(b"200")
    host, port = passive(raw)
    with socket.create_connection((host, port), timeout=10) as data:
        assert raw.command(f"REST {offset}").startswith(b"350")
        first = raw.command(f"STOR {name}")
        if not first.startswith(b"150"):
            return first, first
        try:
            data.sendall(payload)
        except OSError:
            pass  # the server gave up first: its reply tells why
    return first, raw.reply()


class ActiveListener:
    """A port on 127.0.0.1 for active transfers; PORT names it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]

    def port_command(self, address="127,0,0,1"):
        return f"PORT {address},{self.port // 256},{self.port % 256}"

    def accept(self):
        conn, peer = self.sock.accept()
        return conn, peer

    def close(self):
        self.sock.close()


TRANSFER_LINE = re.compile(
    r"^(\d+):(\d{6}) (\d{6}) (\S+) +(sent|received) +(-?\d+) (.*)\r$")


def transfer_log_lines(d, count, timeout=10.0):
    """The parsed lines of the transfer log once it holds `count` of them."""
    deadline = time.monotonic() + timeout
    while True:
        text = d.transfer_log.read_bytes().decode("latin-1") if d.transfer_log.exists() else ""
        lines = [line for line in text.split("\n") if line]
        if len(lines) >= count or time.monotonic() > deadline:
            return [TRANSFER_LINE.match(line) for line in lines], lines
        time.sleep(0.02)
