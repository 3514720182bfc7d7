"""A daemon and a client session for the tests of the modern dialect: a user "u" (no password)
with a readable root /c/ftp, a denied private/, a write directory and an upload-only one; and
a table runner that plays a command sequence on a raw control connection, opening an EPSV
data connection for the commands that need one."""
import re
import socket

USERS = {
    "u": {"rt": "/c/ftp", "rd": "/c/ftp", "rd^": "/c/ftp/private", "wd": "/c/ftp/write",
          "ud": "/c/ftp/upload"},
}
A_TXT = bytes(range(256)) * 4          # 1024 bytes, every value
W_BIN = b"0123456789" * 100            # 1000 bytes
MTIME = 1600000000                     # 2020-09-13 12:26:40 UTC


def build_tree(root):
    """Drive c's tree; returns the user's root directory."""
    import os
    ftp = root / "c" / "ftp"
    for d in ("pub/sub", "private", "write/sub", "upload", "empty"):
        (ftp / d).mkdir(parents=True, exist_ok=True)
    files = {"pub/a.txt": A_TXT, "pub/b.txt": b"b", "pub/sub/deep.txt": b"deep",
             "private/secret.txt": b"secret", "write/w.bin": W_BIN, "upload/u.bin": W_BIN,
             "top.txt": b"top"}
    for name, data in files.items():
        (ftp / name).write_bytes(data)
        os.utime(ftp / name, (MTIME, MTIME))
    return ftp


def start(daemon_factory, args=(), **options):
    d = daemon_factory(users=USERS, args=list(args), **options)
    d.ftp_root = build_tree(d.root)
    return d


class Session:
    """A logged-in raw control connection that speaks the modern dialect."""

    def __init__(self, d, login=True, host="127.0.0.1"):
        from daemon import RawClient
        if host == "127.0.0.1":
            self.raw = d.raw()
        else:
            self.raw = RawClient.__new__(RawClient)
            self.raw.sock = socket.create_connection((host, d.port), timeout=10)
            self.raw.buffer = b""
            self.raw.greeting = self.raw.reply()
            d.clients.append(self.raw)
        self.host = host
        if login:
            assert self.cmd("USER u").endswith("230 User u logged in.\r\n")

    def cmd(self, text):
        return self.raw.command(text).decode("latin-1")

    def data_connection(self):
        reply = self.cmd("EPSV")
        m = re.match(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)\r\n$", reply)
        assert m, reply
        return socket.create_connection((self.host, int(m.group(1))), timeout=10)

    def download(self, command):
        """(preliminary reply, data, final reply) of a command that sends data."""
        with self.data_connection() as conn:
            first = self.cmd(command)
            if not first.startswith("150"):
                return first, b"", first
            chunks = []
            while chunk := conn.recv(1 << 20):
                chunks.append(chunk)
        return first, b"".join(chunks), self.raw.reply().decode("latin-1")

    def upload(self, command, data):
        with self.data_connection() as conn:
            first = self.cmd(command)
            if not first.startswith("150"):
                return first, first
            conn.sendall(data)
        return first, self.raw.reply().decode("latin-1")


def run_table(session, steps):
    """Plays (command, expected) steps in order. `expected` is the whole reply; a text that
    ends in "..." is a prefix. Commands beginning with "<" download: expected is then
    (final reply, data); ">name" uploads: the step is (command, data, final reply)."""
    for step in steps:
        command = step[0]
        if command.startswith("<"):
            final, data = step[1]
            first, got, last = session.download(command[1:])
            assert (first[:3], last, got) == ("150", final + "\r\n", data), (command, first, last)
        elif command.startswith(">"):
            first, last = session.upload(command[1:], step[1])
            assert last == step[2] + "\r\n", (command, first, last)
        else:
            reply = session.cmd(command)
            expected = step[1]
            if expected.endswith("..."):
                assert reply.startswith(expected[:-3]), (command, reply)
            else:
                assert reply == expected + "\r\n", (command, reply)


def facts_of(line):
    """{fact: value} and the name of one machine-listing line."""
    facts, _, name = line.partition(" ")
    return dict(f.split("=", 1) for f in facts.split(";") if f), name
