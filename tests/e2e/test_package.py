"""The Debian packages as an administrator gets them: `make deb`'s script builds both from the
checkout's files, lintian finds no error, and the daemon unpacked from the package runs with
its unit's options under systemd-socket-activate, serving a user made with the packaged
velmadm."""
import ftplib
import io
import json
import os
import re
import shlex
import socket
import subprocess
from pathlib import Path

import pytest

from conftest import free_port, seccomp_state, stop_process, wait_for
from daemon import _listening

REPO = Path(__file__).resolve().parents[2]

# Where the unit puts things, and where this test puts them instead.
FHS = ["/var/lib/velmorad", "/var/log/velmorad", "/run/velmorad", "/srv/ftp"]


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    # The same place as `make deb`: a build path that stays the same lets ccache serve the
    # second build of the same sources.
    out = REPO / "build" / "deb"
    r = subprocess.run([str(REPO / "scripts" / "build-deb"), str(out)], capture_output=True, text=True,
                       timeout=3000)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    debs = {p.name.split("_")[0]: p for p in out.glob("*.deb")}
    assert set(debs) == {"velmorad", "velmconf"}
    root = tmp_path_factory.mktemp("root")
    for deb in debs.values():
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=120)
    return out, debs, root


def contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].lstrip(".") for line in listing.splitlines()}


def test_lintian_finds_no_error(packages):
    out, debs, _ = packages
    r = subprocess.run(["lintian", *map(str, debs.values())], capture_output=True, text=True, timeout=600)
    assert not [line for line in r.stdout.splitlines() if line.startswith("E:")], r.stdout


def test_files_are_where_debian_puts_them(packages):
    _, debs, _ = packages
    server, editor = contents(debs["velmorad"]), contents(debs["velmconf"])
    for path in ["/usr/sbin/velmorad", "/usr/bin/velmpwd", "/usr/bin/velmadm", "/usr/bin/velmcopy",
                 "/lib/systemd/system/velmorad.service", "/lib/systemd/system/velmorad.socket",
                 "/etc/logrotate.d/velmorad", "/etc/default/velmorad",
                 "/etc/fail2ban/filter.d/velmorad.conf", "/etc/fail2ban/jail.d/velmorad.conf",
                 "/usr/lib/sysusers.d/velmorad.conf", "/usr/share/man/man8/velmorad.8.gz",
                 "/usr/share/man/man8/velmadm.8.gz", "/usr/share/man/man1/velmpwd.1.gz",
                 "/usr/share/man/man1/velmcopy.1.gz"]:
        assert path in server, path
    assert {"/usr/bin/velmconf", "/usr/share/man/man1/velmconf.1.gz", "/usr/share/applications/velmconf.desktop",
            "/usr/share/icons/hicolor/64x64/apps/velmconf.png"} <= editor
    assert "/usr/share/doc/velmorad/examples/tls-credentials.conf" in server
    assert not any("velmconf" in p for p in server)  # a server needs no Qt
    control = subprocess.run(["dpkg-deb", "-f", str(debs["velmorad"]), "Depends"], capture_output=True,
                             text=True).stdout
    assert "qt6" not in control.lower() and "libqt" not in control.lower()


def test_manual_pages_render_without_warnings(packages):
    _, _, root = packages
    for page in ["man8/velmorad.8.gz", "man8/velmadm.8.gz", "man1/velmpwd.1.gz", "man1/velmcopy.1.gz",
                 "man1/velmconf.1.gz"]:
        r = subprocess.run(["man", "--warnings", "-l", str(root / "usr/share/man" / page)], capture_output=True,
                           text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"), timeout=60)
        assert r.returncode == 0 and r.stderr == "", (page, r.stderr)
        assert "SYNOPSIS" in re.sub(".\b", "", r.stdout)  # without the overstrike of bold text


def unit(root, name):
    """{key: [values]} of a unit file's lines."""
    keys = {}
    for line in (root / "lib/systemd/system" / name).read_text().splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            keys.setdefault(key, []).append(value)
    return keys


def test_installed_daemon_runs_with_the_units_options(packages, tmp_path):
    _, _, root = packages
    service, sock = unit(root, "velmorad.service"), unit(root, "velmorad.socket")
    assert service["Type"] == ["notify"] and sock["Accept"] == ["no"]
    for hardening in ["NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes",
                      "AmbientCapabilities=CAP_NET_BIND_SERVICE"]:
        key, value = hardening.split("=")
        assert service[key] == [value]
    assert int(service["LimitNOFILE"][0]) >= 4096

    # The unit's own paths, moved under the test's directory.
    moved = {path: tmp_path / path.strip("/").replace("/", "_") for path in FHS}
    for directory in moved.values():
        directory.mkdir()
    (moved["/srv/ftp"] / "pub").mkdir()
    (moved["/srv/ftp"] / "pub" / "hello.txt").write_bytes(b"hello from the package\n")

    def relocate(text):
        for path, place in moved.items():
            text = text.replace(path, str(place))
        return text.replace("/usr/sbin/", f"{root}/usr/sbin/")

    env = dict(os.environ)
    for assignment in service["Environment"]:
        name, value = assignment.split("=", 1)
        env[name] = relocate(value)
    command = [arg for arg in shlex.split(relocate(service["ExecStart"][0])) if arg != "$VELMORAD_OPTIONS"]
    profile = moved["/var/lib/velmorad"] / "velmorad.ini"
    assert f"-I{profile}" in command

    made = subprocess.run([str(root / "usr/bin/velmadm"), f"-I{profile}",
                           f"-T{moved['/var/lib/velmorad'] / 'TRUSERS.VLM'}", "--password-stdin", "add", "alice",
                           "rt=/c", "rd=/c"], input=b"secret\n", capture_output=True, timeout=30)
    assert made.returncode == 0, made.stderr

    port = free_port()
    passed = [f"--setenv={name}" for name in ("VELMORAD_RUNDIR", "VELMORAD_DRIVES")]
    proc = subprocess.Popen(["systemd-socket-activate", f"--listen=127.0.0.1:{port}", *passed, *command], env=env,
                            stdout=subprocess.DEVNULL, stderr=open(tmp_path / "stderr.txt", "wb"))
    try:
        assert wait_for(lambda: _listening(port), 20)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login("alice", "secret")
        assert [name.rsplit("/", 1)[-1] for name in ftp.nlst("pub")] == ["hello.txt"]
        got = io.BytesIO()
        ftp.retrbinary("RETR pub/hello.txt", got.write)
        assert got.getvalue() == b"hello from the package\n"
        # The package's build serves under its system-call filter (systemd-socket-activate
        # became the daemon, keeping its process ID).
        assert seccomp_state(proc.pid)[0] == 2
        ftp.quit()
        transfers = moved["/var/log/velmorad"] / "transfer.log"
        assert wait_for(lambda: transfers.exists() and "hello.txt" in transfers.read_text(errors="replace"), 10)
        assert wait_for(lambda: (moved["/var/lib/velmorad"] / "velmorad.prom").exists(), 10)
    finally:
        stop_process(proc)
    assert proc.returncode == 0, (tmp_path / "stderr.txt").read_text()


def test_desktop_entry_and_served_tree(packages):
    _, _, root = packages
    entry = root / "usr/share/applications/velmconf.desktop"
    r = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and "error" not in r.stdout.lower(), r.stdout
    fields = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
    assert fields["Exec"].split()[0] == "velmconf" and fields["Icon"] == "velmconf"
    for size in (16, 32, 64, 128):
        assert (root / f"usr/share/icons/hicolor/{size}x{size}/apps/velmconf.png").exists()
    # The served tree exists from the installation on, and a tree made under /srv later is
    # writable in the unit's sandbox without a restart.
    tmpfiles = (root / "usr/lib/tmpfiles.d/velmorad.conf").read_text().splitlines()
    assert "d /srv/ftp 0755 velmorad velmorad -" in tmpfiles
    assert unit(root, "velmorad.service")["ReadWritePaths"] == ["-/srv"]
    assert "c=/srv/ftp" in (root / "etc/default/velmorad").read_text()


def test_packaged_programs_default_to_the_packages_places(packages, tmp_path):
    """The package's build finds the profile in /var/lib/velmorad and the logs in
    /var/log/velmorad without options; VELMORAD_PROFILE and VELMORAD_TEXTFILE override; and
    nothing is ever written beside the executable."""
    _, _, root = packages
    bindir = root / "usr/bin"
    before = sorted(p.name for p in bindir.iterdir())
    velmadm = str(bindir / "velmadm")
    usage = subprocess.run([velmadm, "--help"], capture_output=True, text=True, timeout=30,
                           env={k: v for k, v in os.environ.items() if not k.startswith("VELMORAD_")})
    assert "default profile:   /var/lib/velmorad/velmorad.ini" in usage.stdout
    assert "default text file: /var/lib/velmorad/TRUSERS.VLM" in usage.stdout
    daemon_help = subprocess.run([str(root / "usr/sbin/velmorad"), "--help"], capture_output=True, text=True,
                                 timeout=30).stdout
    assert "/var/lib/velmorad/velmorad.ini" in daemon_help and "/var/log/velmorad/" in daemon_help

    env = dict(os.environ, VELMORAD_PROFILE=str(tmp_path / "velmorad.ini"),
               VELMORAD_TEXTFILE=str(tmp_path / "TRUSERS.VLM"))
    made = subprocess.run([velmadm, "add", "alice", "rt=/c", "--password-stdin"], input=b"secret\n",
                          capture_output=True, env=env, timeout=30)
    assert made.returncode == 0, made.stderr
    listed = subprocess.run([velmadm, "list", "--json"], capture_output=True, text=True, env=env, timeout=30)
    assert json.loads(listed.stdout)[0]["name"] == "alice"
    assert "alice" in (tmp_path / "TRUSERS.VLM").read_text()
    assert sorted(p.name for p in bindir.iterdir()) == before
