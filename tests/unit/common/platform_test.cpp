/*
 * Pins down the platform layer in two ways: tables of literal input with exact expected results
 * for name order, drive maps and port lists, and runs against the live machine for locale, child
 * programs and listening sockets. The live tests take their expectations from the system where
 * they can, such as the caller's own niceness or the port range in /proc, so they hold on
 * differently configured hosts. Tests share the process, so a change to its environment outlasts
 * the test that makes it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/name_order.h"
#include "platform/national.h"
#include "platform/program_dir.h"
#include "platform/programs.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <sys/resource.h>

namespace {

using platform::parseDriveMap;
using platform::toHostPath;
using platform::toPlatformPathFromHost;

// The order every tool lists users in: case-blind, an accent beside its letter, and one fixed
// order for names the collation cannot tell apart.
TEST(NameOrder, CaseBlindAndAccentsBesideTheirLetters) {
    std::vector<std::string> names = {"zed", "\xc3\x89mile", "emma", "bob", "Bob", "alice", "Carl", "", "\xff"};
    platform::sortNames(names);
    // "Émile" stands before "emma" because the accent is set aside at first and "i" sorts before
    // "m". The input has "bob" ahead of "Bob", so this result cannot come from merely keeping
    // equal names in their input order. The lone 0xff byte is not valid UTF-8 and goes last.
    const std::vector<std::string> expected = {"", "alice", "Bob", "bob", "Carl", "\xc3\x89mile", "emma", "zed", "\xff"};
    EXPECT_EQ(names, expected);
}

TEST(DriveMap, ParsesPairsAndSkipsMalformedOnes) {
    // Skipped are a relative directory, a missing letter and a missing "=". The second "c" loses
    // to the first, and the result is ordered by lower-cased letter, not by position in the text.
    const auto map = parseDriveMap("d=/srv/ftp/;C=/;x=relative;=/a;e;f=/srv/f;c=/other;;");
    ASSERT_EQ(map.drives.size(), 3u);
    EXPECT_EQ(map.drives[0].letter, 'c');
    EXPECT_EQ(map.drives[0].hostDir, "");  // the host root, so "c:/x" is "/x"
    // The trailing slash is dropped, so joining "/pub" later gives no double slash.
    EXPECT_EQ(map.drives[1].hostDir, "/srv/ftp");
    EXPECT_EQ(map.drives[2].letter, 'f');
    EXPECT_TRUE(parseDriveMap("").drives.empty());
}

TEST(DriveMap, PlatformPathsToHostPaths) {
    const auto map = parseDriveMap("c=/;d=/srv/ftp");
    // A drive has no current directory of its own: "d:rel" starts at the drive's root, just as
    // "d:/rel" would.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"c:/etc/x", "/etc/x"},      {"C:\\etc\\x", "/etc/x"},   {"d:/pub/a.txt", "/srv/ftp/pub/a.txt"},
        {"d:/", "/srv/ftp/"},        {"d:", "/srv/ftp/"},        {"d:rel", "/srv/ftp/rel"},
        {"e:/x", std::nullopt},      {"/c/x", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [platformPath, host] : cases) EXPECT_EQ(toHostPath(map, platformPath), host) << platformPath;
}

TEST(DriveMap, HostPathsMapOntoTheLongestPrefixKeepingCase) {
    const auto map = parseDriveMap("c=/;d=/srv/ftp;e=/srv/ftp/Pub");
    // "/srv/ftp/Public" begins with the text "/srv/ftp/Pub" but not with that directory, so it
    // falls back to "d:". A prefix counts only when it ends at a component boundary.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/srv/ftp/Pub/Music", "e:/Music"}, {"/srv/ftp/Pub", "e:/"},   {"/srv/ftp/Public", "d:/Public"},
        {"/srv/ftp", "d:/"},                {"/home/Bob", "c:/home/Bob"}, {"relative", std::nullopt},
    };
    for (const auto& [host, platformPath] : cases)
        EXPECT_EQ(toPlatformPathFromHost(map, host), platformPath) << host;
    EXPECT_EQ(toPlatformPathFromHost(parseDriveMap("d=/srv"), "/etc"), std::nullopt);
}

TEST(ProgramDirectory, DirectoryOfArgv0OrOfTheExecutable) {
    EXPECT_EQ(platform::programDirectory("/opt/velmora/bin/velmpwd"), "/opt/velmora/bin/");
    // The middle of this result depends on the working directory, so only its two ends are
    // checked.
    const std::string relative = platform::programDirectory("bin/velmpwd");
    EXPECT_EQ(relative.front(), '/');
    EXPECT_TRUE(relative.ends_with("/bin/"));
    const std::string fromExe = platform::programDirectory("velmpwd");  // no "/": the running binary's dir
    EXPECT_TRUE(fromExe.ends_with("/")) << fromExe;
    EXPECT_NE(fromExe, "/");
}

TEST(NationalSettings, CLocaleIsMonthFirstWithSlashAndColon) {
    ::setenv("LC_ALL", "C", 1);
    const auto settings = platform::nationalSettings();
    EXPECT_EQ(settings.dateFormat, 0);
    EXPECT_EQ(settings.dateSeparator, '/');
    EXPECT_EQ(settings.timeSeparator, ':');
}

// A lowered priority is the program's own from its start (`nice` without arguments prints the
// niceness it runs at), and the caller keeps its own.
TEST(Programs, StartAtTheNicenessAskedAndLeaveTheCallersAlone) {
    // -1 is a valid niceness as well as the error return, so errno must be cleared first to tell
    // them apart.
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    // Niceness adds to the caller's: started from 0, the program prints 0 and then 7. Linux stops
    // at 19, so the sum below needs a caller at 12 or lower.
    for (const int niceness : {0, 7}) {
        platform::RunningProgram program;
        ASSERT_TRUE(platform::startProgram({{"/usr/bin/nice"}, {}, -1, niceness}, program));
        std::string output;
        char buffer[64];
        // The bound keeps a program that never closes its output from hanging the test. Zero bytes
        // means end of output; a negative result just goes round again.
        for (int round = 0; round < 200; ++round) {
            std::vector<platform::WaitEvent> events;
            ASSERT_TRUE(platform::waitAnyReadable({program.output.get()}, 5000, events));
            const long n = platform::readPipe(program.output.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(platform::reapProgram(program), 0);
        EXPECT_EQ(output, std::to_string(before + niceness) + "\n");
    }
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
}

// The kernel's texts as /proc gives them, and what a passive listener may take from them.
TEST(EphemeralPorts, ParsesTheSystemsRangeAndReservedList) {
    const struct {
        const char* text;
        bool ok;
        std::uint16_t low, high;
    } ranges[] = {
        {"32768\t60999\n", true, 32768, 60999}, {"1024 65535", true, 1024, 65535},
        {"40000\t40000\n", true, 40000, 40000}, {"60999\t32768\n", false, 0, 0},
        {"0\t60999\n", false, 0, 0},              {"32768\t70000\n", false, 0, 0},
        {"", false, 0, 0},                         {"32768\n", false, 0, 0},
    };
    for (const auto& c : ranges) {
        // The odd starting values show that refused text leaves the range untouched, so a caller
        // can preset a default.
        platform::PortRange range {1, 2};
        EXPECT_EQ(platform::parsePortRange(c.text, range), c.ok) << c.text;
        EXPECT_EQ(range.low, c.ok ? c.low : 1) << c.text;
        EXPECT_EQ(range.high, c.ok ? c.high : 2) << c.text;
    }
    const auto list = platform::parsePortList("8080,10000-10005,50000\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].low, 10000);
    EXPECT_EQ(list[1].high, 10005);
    EXPECT_EQ(list[2].low, 50000);
    EXPECT_EQ(list[2].high, 50000);
    EXPECT_TRUE(platform::parsePortList("\n").empty());
    // Entries before the unreadable one are kept.
    EXPECT_EQ(platform::parsePortList("8080,x").size(), 1u);
}

TEST(EphemeralPorts, PicksInsideTheRangeAndNeverAReservedPort) {
    const platform::PortRange range {40000, 40009};
    const std::vector<platform::PortRange> reserved = {{40002, 40003}, {40009, 40009}};
    std::vector<int> seen(10, 0);
    for (std::uint64_t random = 0; random < 100; ++random) {
        const std::uint16_t port = platform::pickPort(range, reserved, random);
        // A draw that lands on a reserved port gives 0 and is not moved to a neighbour. Of the 100
        // draws, 30 end here, and the seven free ports get exactly 10 each.
        if (port == 0) continue;
        ASSERT_GE(port, 40000);
        ASSERT_LE(port, 40009);
        ++seen[port - 40000];
    }
    const std::vector<int> expected = {10, 10, 0, 0, 10, 10, 10, 10, 10, 0};
    EXPECT_EQ(seen, expected);
    // A range of one port with the largest random value checks that the arithmetic does not wrap
    // at the top of 16 bits.
    EXPECT_EQ(platform::pickPort({65535, 65535}, {}, ~0ULL), 65535);
}

// A passive listener takes a port of the system's own range, and two at once never share one.
TEST(EphemeralPorts, ListenersGetDistinctPortsOfTheSystemsRange) {
    platform::readEphemeralPorts();
    // These values stand if the /proc file cannot be opened.
    platform::PortRange system {32768, 60999};
    std::string text(64, '\0');
    if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // Cut to the bytes really read, so the padding NULs do not reach the parser.
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        ASSERT_TRUE(platform::parsePortRange(text, system));
    }
    const auto loopback = platform::parseAddress("127.0.0.1");
    ASSERT_TRUE(loopback.has_value());
    // Holding every socket open is what makes the ports differ; a closed one could be handed out
    // again.
    std::vector<platform::UniqueFd> held;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 20; ++i) {
        std::uint16_t port = 0;
        held.emplace_back(platform::createEphemeralListenSocket(*loopback, 1, port));
        ASSERT_TRUE(held.back().valid());
        platform::NetAddress bound;
        std::uint16_t actual = 0;
        ASSERT_TRUE(platform::localAddressOf(held.back().get(), bound, actual));
        EXPECT_EQ(actual, port);
        // The port comes back in network order, so it is converted before being compared with the
        // range.
        const std::uint16_t host = platform::toHostOrder(port);
        EXPECT_GE(host, system.low);
        EXPECT_LE(host, system.high);
        ports.push_back(host);
    }
    std::sort(ports.begin(), ports.end());
    // Sorting puts equal ports side by side, where adjacent_find sees them.
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
}

}  // namespace
