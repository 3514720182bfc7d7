#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/name_order.h"
#include "platform/national.h"
#include "platform/program_dir.h"
#include "platform/programs.h"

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
    const std::vector<std::string> expected = {"", "alice", "Bob", "bob", "Carl", "\xc3\x89mile", "emma", "zed", "\xff"};
    EXPECT_EQ(names, expected);
}

TEST(DriveMap, ParsesPairsAndSkipsMalformedOnes) {
    const auto map = parseDriveMap("d=/srv/ftp/;C=/;x=relative;=/a;e;f=/srv/f;c=/other;;");
    ASSERT_EQ(map.drives.size(), 3u);
    EXPECT_EQ(map.drives[0].letter, 'c');
    EXPECT_EQ(map.drives[0].hostDir, "");  // the host root, so "c:/x" is "/x"
    EXPECT_EQ(map.drives[1].hostDir, "/srv/ftp");
    EXPECT_EQ(map.drives[2].letter, 'f');
    EXPECT_TRUE(parseDriveMap("").drives.empty());
}

TEST(DriveMap, PlatformPathsToHostPaths) {
    const auto map = parseDriveMap("c=/;d=/srv/ftp");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"c:/etc/x", "/etc/x"},      {"C:\\etc\\x", "/etc/x"},   {"d:/pub/a.txt", "/srv/ftp/pub/a.txt"},
        {"d:/", "/srv/ftp/"},        {"d:", "/srv/ftp/"},        {"d:rel", "/srv/ftp/rel"},
        {"e:/x", std::nullopt},      {"/c/x", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [platformPath, host] : cases) EXPECT_EQ(toHostPath(map, platformPath), host) << platformPath;
}

TEST(DriveMap, HostPathsMapOntoTheLongestPrefixKeepingCase) {
    const auto map = parseDriveMap("c=/;d=/srv/ftp;e=/srv/ftp/Pub");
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
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const int niceness : {0, 7}) {
        platform::RunningProgram program;
        ASSERT_TRUE(platform::startProgram({{"/usr/bin/nice"}, {}, -1, niceness}, program));
        std::string output;
        char buffer[64];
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

}  // namespace
