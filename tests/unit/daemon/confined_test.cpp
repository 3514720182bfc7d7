// The confined layer: openat2's resolution and the component walk of kernels without it both
// stay beneath the root, and only paths under a user's root are split for it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon/users/paths.h"
#include "platform/confined.h"
#include "platform/drives.h"
#include "platform/host_path.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(Confined, BothWaysStayBeneathTheRoot) {
    test::TempDir dir;
    const fs::path base = fs::canonical(fs::path(dir.file("")));
    fs::create_directories(base / "root" / "a");
    fs::create_directories(base / "outside");
    test::writeBytes((base / "root" / "a" / "f").string(), "in");
    test::writeBytes((base / "outside" / "secret").string(), "out");
    fs::create_directory_symlink("../outside", base / "root" / "escape");
    fs::create_directory_symlink("a", base / "root" / "inner");
    const std::string root = (base / "root").string();
    // What each relative path reaches by openat2 and by the walk; the walk refuses every link.
    const struct {
        const char* relative;
        bool byOpenat2;
        bool byWalk;
    } cases[] = {
        {"a/f", true, true},     {"", true, true},          {"inner/f", true, false},
        {"escape/secret", false, false}, {"../outside/secret", false, false}, {"a/../a/f", true, false},
    };
    for (const bool walk : {false, true}) {
        platform::useComponentWalk(walk);
        for (const auto& c : cases) {
            std::string host;
            const platform::UniqueFd fd(platform::openBeneath({root, c.relative}, platform::OpenKind::status, host));
            EXPECT_EQ(fd.valid(), walk ? c.byWalk : c.byOpenat2) << c.relative << (walk ? " (walk)" : "");
            if (fd.valid()) {
                EXPECT_TRUE(platform::isInsideDir(root, host)) << host;
            }
        }
        platform::HeldEntry entry;
        EXPECT_NE(platform::holdEntry({root, "escape/new"}, entry), 0) << (walk ? "walk" : "openat2");
    }
    platform::useComponentWalk(false);
}

// The kernel refuses a ".." it cannot vouch for while anything on the system is being renamed
// (openat2's EAGAIN); a path inside the root that goes up and down again must still open.
TEST(Confined, AWayUpAndDownAgainOpensWhileOthersRename) {
    test::TempDir dir;
    const fs::path base = fs::canonical(fs::path(dir.file("")));
    fs::create_directories(base / "root" / "a");
    fs::create_directories(base / "busy");
    test::writeBytes((base / "root" / "a" / "f").string(), "in");
    test::writeBytes((base / "busy" / "x").string(), "x");
    const std::string root = (base / "root").string();
    std::atomic<bool> done = false;
    std::thread renamer([&] {
        const fs::path x = base / "busy" / "x", y = base / "busy" / "y";
        for (int i = 0; i < 2'000'000 && !done; ++i) fs::rename(i % 2 ? y : x, i % 2 ? x : y);
    });
    int failed = 0;
    for (int i = 0; i < 20'000; ++i) {
        std::string host;
        const platform::UniqueFd fd(platform::openBeneath({root, "a/../a/f"}, platform::OpenKind::readFile, host));
        failed += fd.valid() ? 0 : 1;
    }
    done = true;
    renamer.join();
    EXPECT_EQ(failed, 0);
}

TEST(Confined, OnlyPathsUnderTheRootAreSplit) {
    if (!platform::findDrive(platform::driveMap(), 'c')) GTEST_SKIP() << "no drive c in VELMORAD_DRIVES";
    const struct {
        const char* root;
        const char* realPath;
        const char* relative;  // nullptr: refused
    } cases[] = {
        {"/c/home", "/c/home/x/y", "x/y"},
        {"/c/home", "/c/home", ""},
        {"/c/home", "/c/homework/x", nullptr},  // a sibling that shares the prefix
        {"/c/home", "/c/other", nullptr},
        {"/c/home", "/d/home/x", nullptr},
        {"", "/c/any/where", "any/where"},      // a whole-machine user: the drive
    };
    for (const auto& c : cases) {
        const auto split = beneathRoot(c.root, c.realPath);
        EXPECT_EQ(split.has_value(), c.relative != nullptr) << c.realPath;
        if (split && c.relative) {
            EXPECT_EQ(split->relative, c.relative) << c.realPath;
        }
    }
}

}  // namespace
}  // namespace velmora
