"""LIST and NLST against a real velmorad, with ftplib, curl and lftp."""
import os
import re
import subprocess
import time

import pytest

from listing_support import OLD, listing, lines, login, make_daemon, names, set_time

HEAD = re.compile(r"^[d-]rw-[a-][h-][s-]      0 0        0[ \d]{16} [A-Z][a-z]{2} [ \d]\d $")


@pytest.fixture
def d(daemon_factory, tmp_path):
    # The classic dialect: NLST answers bare names (the modern one is in test_dialect_rfc959.py).
    return make_daemon(daemon_factory, tmp_path, args=["--classic"])


def test_list_shows_the_current_directory_sorted_with_hidden_files_and_without_dots(d):
    ftp = login(d)
    got = lines(ftp, "LIST")
    assert names(got) == ["-x", ".hidden", "dir1", "dir2", "empty", "notes.txt", "pub", "readme.txt", "upload"]
    for line in got:
        assert HEAD.match(line[:49]), line
    year = OLD[0]
    assert f"-rw-a--      0 0        0               5 Mar  4 {year}  readme.txt" in got
    assert any(line.startswith("-rw-ah-      0 0        0               1 Mar  4 ") and line.endswith(".hidden")
               for line in got)
    assert any(line.startswith("drw----      0 0        0               0 ") and line.endswith(" pub") for line in got)
    notes = next(line for line in got if line.endswith("notes.txt"))
    assert re.search(r" \d\d:\d\d notes\.txt$", notes), "a file of three days ago shows its time"
    # The directory itself, as one entry.
    only = lines(ftp, "LIST -d")
    assert len(only) == 1 and only[0].startswith("drw----") and only[0].endswith(" ftp")


@pytest.mark.parametrize("command, expected", [
    ("NLST", ["-x", ".hidden", "dir1", "dir2", "empty", "notes.txt", "pub", "readme.txt", "upload"]),
    ("NLST -F", ["-x", ".hidden", "dir1/", "dir2/", "empty/", "notes.txt", "pub/", "readme.txt", "upload/"]),
    ("NLST -r", ["upload", "readme.txt", "pub", "notes.txt", "empty", "dir2", "dir1", ".hidden", "-x"]),
    ("NLST -S pub", ["dir.msg", "a.txt", "sub"]),
    ("NLST -Sr pub", ["sub", "a.txt", "dir.msg"]),
    ("NLST -d pub", ["pub"]),
    ("NLST -- -x", ["-x"]),
    ("NLST readme.txt", ["readme.txt"]),
    ("NLST nothing", []),
    ("NLST private", []),
    ("NLST pub/.?", []),
    ("NLST /../../..", ["-x", ".hidden", "dir1", "dir2", "empty", "notes.txt", "pub", "readme.txt", "upload"]),
])
def test_nlst_options(d, command, expected):
    ftp = login(d)
    assert lines(ftp, command) == expected


def test_files_of_an_unreadable_directory_are_hidden_but_its_permitted_subdirectories_shown(d):
    ftp = login(d, "reader")
    assert lines(ftp, "NLST") == ["pub"]
    assert lines(ftp, "NLST -R") == ["pub", "", "/pub:", "a.txt", "dir.msg", "sub", "", "/pub/sub:", "deep.txt"]
    assert lines(ftp, "NLST dir1") == []


def test_time_order_and_the_long_format_of_nlst(d):
    base = time.time() - 10 * 24 * 3600
    for i, name in enumerate(["a.txt", "sub", "dir.msg"]):
        set_time(d.ftp_root / "pub" / name, base + i * 3600)
    ftp = login(d)
    assert lines(ftp, "NLST -t pub") == ["dir.msg", "sub", "a.txt"]
    assert lines(ftp, "NLST -tr pub") == ["a.txt", "sub", "dir.msg"]
    assert lines(ftp, "LIST -St pub") == lines(ftp, "LIST -t pub")  # the later option wins
    long_nlst = lines(ftp, "NLST -l pub")
    assert names(long_nlst) == ["a.txt", "dir.msg", "sub"] and all(HEAD.match(x[:49]) for x in long_nlst)
    # -C changes nothing in the long format.
    assert lines(ftp, "LIST -C pub") == lines(ftp, "LIST pub")
    assert names(lines(ftp, "LIST -F pub"))[-1] == "sub/"


def test_nlst_columns_fill_eighty_characters(d, tmp_path):
    many = d.ftp_root / "many"
    many.mkdir()
    for i in range(10):
        (many / f"file000{i}").write_bytes(b"")
    (many / "dirA0000").mkdir()
    ftp = login(d)
    assert lines(ftp, "NLST -C many") == [
        "dirA0000  file0000  file0001  file0002  file0003  file0004  file0005  file0006",
        "file0007  file0008  file0009"]
    assert lines(ftp, "NLST -CF many") == [
        "dirA0000/  file0000   file0001   file0002   file0003   file0004   file0005",
        "file0006   file0007   file0008   file0009"]


def test_a_pattern_of_two_directories_lists_entries_then_each_under_a_header(d):
    ftp = login(d)
    data, reply = listing(ftp, "NLST dir?")
    assert reply == "226 Transfer complete."
    assert data == b"dir1\r\ndir2\r\n\r\n/dir1:\r\ninner\r\none.txt\r\n\r\n/dir2:\r\ntwo.txt\r\n"
    # One matching directory: its contents alone, without a header.
    data, _ = listing(ftp, "NLST dir1*")
    assert data == b"inner\r\none.txt\r\n"
    data, _ = listing(ftp, "NLST *.txt")
    assert data == b"notes.txt\r\nreadme.txt\r\n"


def test_recursive_listing_is_depth_first_ascending_and_skips_what_may_not_be_entered(d):
    ftp = login(d)
    got = lines(ftp, "NLST -R")
    headers = [line for line in got if line.endswith(":")]
    assert headers == ["/dir1:", "/dir1/inner:", "/dir2:", "/empty:", "/pub:", "/pub/sub:", "/upload:"]
    text = "\n".join(got)
    assert "\n\n/pub:\na.txt\ndir.msg\nsub\n\n/pub/sub:\ndeep.txt" in text
    assert "private" not in text and "secret" not in text
    # -R with -t still walks subdirectories in ascending order.
    headers_t = [line for line in lines(ftp, "NLST -Rtr") if line.endswith(":")]
    assert headers_t == headers


def test_line_ends_follow_the_transfer_type(d):
    ftp = login(d)
    a, _ = listing(ftp, "LIST pub", "A")
    i, _ = listing(ftp, "LIST pub", "I")
    assert a.count(b"\r\n") == 3 and a.count(b"\n") == 3
    assert b"\r" not in i and i.count(b"\n") == 3
    assert a.replace(b"\r\n", b"\n") == i
    r, _ = listing(ftp, "NLST -R dir1", "I")
    assert r == b"inner\none.txt\n\n/dir1/inner:\nin.txt\n"


def test_whole_machine_user_sees_one_directory_per_drive(d):
    ftp = login(d, "whole")
    assert lines(ftp, "LIST") == ["drw----      0 0        0               0 Jan  1 1980  c",
                                  "drw----      0 0        0               0 Jan  1 1980  d"]
    assert lines(ftp, "NLST /") == ["c", "d"]
    assert lines(ftp, "NLST /D") == ["dfile"]
    assert lines(ftp, "NLST /d/") == ["dfile"]
    assert lines(ftp, "NLST /x") == []
    assert lines(ftp, "NLST -d /") == ["/"]
    assert "ftp" in lines(ftp, "NLST /c")
    got = lines(ftp, "NLST -R /d")
    assert got == ["dfile"]
    assert ftp.cwd("/d") == "250 CWD command successful."
    assert ftp.pwd() == "/d/"
    assert lines(ftp, "NLST") == ["dfile"]


def test_curl_and_lftp_read_names_sizes_and_dates(d):
    url = f"ftp://alice:x@127.0.0.1:{d.port}/"
    out = subprocess.run(["curl", "-s", "--max-time", "20", "--list-only", url + "pub/"], capture_output=True,
                         timeout=30)
    assert out.returncode == 0
    assert out.stdout.decode().split() == ["a.txt", "dir.msg", "sub"]
    out = subprocess.run(["curl", "-s", "--max-time", "20", url], capture_output=True, timeout=30)
    assert out.returncode == 0
    assert "-rw-a--      0 0        0               5 Mar  4 2020  readme.txt" in out.stdout.decode().splitlines()

    script = (f"set net:max-retries 1; set net:timeout 10; open -u alice,x -p {d.port} 127.0.0.1; "
              "cls -l --time-style=%Y-%m-%d/%H:%M; cls -l --time-style=%Y-%m-%d/%H:%M pub/")
    out = subprocess.run(["lftp", "-c", script], capture_output=True, timeout=60)
    text = out.stdout.decode()
    assert out.returncode == 0, out.stderr
    # lftp prints size, date and name of each entry it parsed, directories with a "/".
    rows = {line.split()[-1]: line.split()[-2:-4:-1] for line in text.splitlines() if line.strip()}
    notes_time = time.strftime("%Y-%m-%d/%H:%M", time.localtime((d.ftp_root / "notes.txt").stat().st_mtime))
    assert rows["notes.txt"] == [notes_time, "300"]
    assert rows["readme.txt"][1] == "5" and rows["readme.txt"][0].startswith(f"{OLD[0]}-03-04")
    assert {"dir1/", "dir2/", "empty/", "pub/", "upload/", "-x", ".hidden"} <= set(rows)
    assert rows["pub/a.txt"][1] == "4" and rows["pub/dir.msg"][1] == "27" and "pub/sub/" in rows


def test_symlink_loops_end(d):
    loop = d.ftp_root / "loop"
    loop.mkdir()
    os.symlink("..", loop / "up")
    os.symlink(".", loop / "self")
    (loop / "f").write_bytes(b"f")
    ftp = login(d)
    got = lines(ftp, "NLST -R loop")
    headers = [line for line in got if line.endswith(":")]
    assert got[:3] == ["f", "self", "up"]
    # "up" leads back to the root, which is walked once from there; nothing twice inside itself.
    assert len(headers) == len(set(headers)) and len(headers) < 30
    assert "/loop/self:" not in headers


def test_links_out_of_the_root_are_not_followed(d, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "leak.txt").write_bytes(b"leak")
    os.symlink(outside, d.ftp_root / "out")
    os.symlink(outside, d.ftp_root / "dir1" / "inner" / "deeper")
    ftp = login(d)
    assert lines(ftp, "NLST out") == []
    assert lines(ftp, "NLST dir1/inner/deeper") == []
    for command in ("NLST -R", "LIST -R", "NLST -R dir1", "LIST -R *"):
        got = "\n".join(lines(ftp, command))
        assert "leak.txt" not in got and "in.txt" in got, command


def test_long_paths_and_the_path_buffer(d):
    # Real paths: "/c/ftp" followed by the virtual path.
    deep = d.ftp_root
    virtual = ""
    while len("/c/ftp" + virtual) < 200:
        virtual += "/" + "p" * 49
        (deep / ("p" * 49)).mkdir()
        deep = deep / ("p" * 49)
    # A directory whose real path is exactly 259 characters: its contents would need 261.
    name259 = "q" * (259 - len("/c/ftp" + virtual) - 1)
    (deep / name259).mkdir()
    (deep / name259 / "in.txt").write_bytes(b"")
    name257 = "r" * (len(name259) - 2)
    (deep / name257).mkdir()
    (deep / name257 / "in.txt").write_bytes(b"")
    ftp = login(d)
    assert lines(ftp, f"NLST {virtual}/{name259}") == []
    assert lines(ftp, f"NLST {virtual}/{name257}") == ["in.txt"]
    assert lines(ftp, f"NLST -d {virtual}/{name259}") == [name259]
    assert lines(ftp, f"NLST {virtual}/{name259}/in.txt") == []  # 266 characters: does not resolve
    # A 255-character name lists, alone on its line even in columns.
    long_name = "n" * 255
    (d.ftp_root / "empty" / long_name).write_bytes(b"")
    (d.ftp_root / "empty" / "short").write_bytes(b"")
    assert lines(ftp, "NLST -C empty") == [long_name, "short"]


def test_slow_patterns_answer_at_once(d):
    many = d.ftp_root / "names"
    many.mkdir()
    for i in range(50):
        (many / (chr(ord("a") + i % 26) * 200 + str(i))).write_bytes(b"")
    ftp = login(d)
    pattern = "*?" * 100 + "x"
    started = time.monotonic()
    assert lines(ftp, f"NLST names/{pattern}") == []
    assert lines(ftp, "NLST names/" + "*a" * 60 + "*") != []
    assert time.monotonic() - started < 10


def test_a_client_that_drops_the_data_connection_still_gets_226(d):
    # Big enough for the daemon's directory search to read ahead and share status calls with
    # its helper thread, which must end with the search the dropped client leaves behind.
    big = d.ftp_root / "big"
    big.mkdir()
    files = [f"{i:05d}" + "x" * 150 for i in range(4000)]
    for i, name in enumerate(files):
        (big / name).write_bytes(b"x" * (i % 7))
    ftp = login(d)
    ftp.voidcmd("TYPE A")
    conn = ftp.transfercmd("LIST -R big")
    conn.recv(100)
    conn.close()
    assert ftp.voidresp() == "226 Transfer complete."
    assert ftp.voidcmd("NOOP") == "200 NOOP command successful."
    assert lines(ftp, "NLST big") == files
    sizes = {line.split()[-1]: int(line.split()[4]) for line in lines(ftp, "LIST big")}
    assert sizes == {name: i % 7 for i, name in enumerate(files)}


def test_listing_needs_a_data_connection(d):
    raw = d.raw()
    raw.command("USER alice")
    raw.command("PASS x")
    raw.command("PORT 127,0,0,1,0,1")  # nobody listens there
    assert raw.command("LIST") == b"425 Can't open data connection.\r\n"
