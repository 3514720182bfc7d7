// The client's path joined with the current directory and put under the root.
#include <gtest/gtest.h>

#include <string>

#include "daemon/users/paths.h"

namespace velmora {
namespace {

struct ResolveCase {
    const char* cwd;
    const char* argument;
    const char* virtualPath;
};

TEST(ResolvePath, WalksDotsAndKeepsEmptyComponents) {
    const ResolveCase cases[] = {
        {"/pub/", "x", "/pub/x"},
        {"/pub/", "/x", "/x"},
        {"/pub/", "..", "/"},
        {"/pub/", "../..", "/"},
        {"/pub/", "a\\b", "/pub/a/b"},
        {"/a/b/c/", "...", "/a"},            // three dots go up two levels
        {"/a/b/", "../c/..", "/a"},          // a move leaves no trailing slash
        {"/a/b/c/d/", "....", "/a"},
        {"/", ".hidden", "/.hidden"},        // dots with other characters are names
        {"/", "..x", "/..x"},
        {"/", "x..", "/x.."},
        {"/", "/a//b/..", "/a/"},            // the empty component counts and stays
        {"/", "/a//..", "/a"},
        {"/pub/", "", "/pub/"},              // the empty argument is cwd itself
        {"/pub/", ".", "/pub"},
        {"/pub/", "./", "/pub/"},
        {"/pub/", "sub/", "/pub/sub/"},      // a trailing slash stays
        {"/", "/", "/"},
        {"/", ".", "/"},
        {"/", "//", "//"},
        {"/a/", "../../../x", "/x"},         // too many moves restart at the root
        {"/a/b/", ".../x", "/x"},
        {"/a/b/", "c/./d", "/a/b/c/d"},
        {"/pub/", "c:/x", "/pub/c:/x"},      // a drive letter is part of a name
        {"/pub/", "\\etc", "/etc"},
        {"/a/", "\\..\\..\\x", "/x"},
    };
    for (const auto& c : cases) {
        std::string argument = c.argument;
        std::string virtualPath;
        std::string realPath;
        const std::size_t length = resolvePath("", c.cwd, argument, &virtualPath, &realPath);
        EXPECT_EQ(virtualPath, c.virtualPath) << "cwd " << c.cwd << " argument " << c.argument;
        EXPECT_EQ(realPath, c.virtualPath);
        EXPECT_EQ(length, realPath.size());
    }
}

TEST(ResolvePath, PutsTheRootInFrontAndChangesBackslashesInPlace) {
    std::string argument = "pub\\readme.txt";
    std::string realPath;
    EXPECT_EQ(resolvePath("/c/ftp", "/", argument, nullptr, &realPath), 21u);
    EXPECT_EQ(realPath, "/c/ftp/pub/readme.txt");
    EXPECT_EQ(argument, "pub/readme.txt");

    std::string virtualPath;
    argument = "pub";
    EXPECT_EQ(resolvePath("/c/ftp", "/", argument, &virtualPath, nullptr), 0u);
    EXPECT_EQ(virtualPath, "/pub");
}

TEST(ResolvePath, PlatformFormAndBack) {
    std::string path = "/c/ftp/pub";
    toPlatformPath(path);
    EXPECT_EQ(path, "c:/ftp/pub");
    fromPlatformPath(path);
    EXPECT_EQ(path, "/c/ftp/pub");

    std::string machineRoot = "/";
    toPlatformPath(machineRoot);
    EXPECT_EQ(machineRoot, "");  // no file-system call accepts it

    std::string drive = "/d";
    toPlatformPath(drive);
    EXPECT_EQ(drive, "d:");
}

TEST(ResolvePath, RefusesPathsThatDoNotFitThePathBuffer) {
    const std::string cwd = "/" + std::string(200, 'a') + "/";
    struct LengthCase {
        std::string root;
        std::string argument;
        bool fits;
    };
    const LengthCase cases[] = {
        {"", std::string(kMaxPathLength - cwd.size(), 'b'), true},
        {"", std::string(kMaxPathLength - cwd.size() + 1, 'b'), false},
        // Fits joined, but not with the root in front.
        {"/c/ftp", std::string(kMaxPathLength - cwd.size(), 'b'), false},
        // Long before the walk, short after it: the joined text decides.
        {"", std::string(60, 'x') + "/" + std::string(60, 'y') + "/../..", false},
    };
    for (const auto& c : cases) {
        std::string argument = c.argument;
        std::string virtualPath = "stale";
        std::string realPath = "stale";
        const std::size_t length = resolvePath(c.root, cwd, argument, &virtualPath, &realPath);
        if (c.fits) {
            EXPECT_EQ(length, kMaxPathLength);
            EXPECT_EQ(realPath.size(), kMaxPathLength);
        } else {
            EXPECT_EQ(length, 0u) << c.argument.size();
            EXPECT_EQ(realPath, "");
            EXPECT_EQ(virtualPath, "");
        }
    }
}

TEST(ResolvePath, RefusesANulByte) {
    std::string argument("a\0/../../etc", 12);
    std::string realPath;
    EXPECT_EQ(resolvePath("/c/ftp", "/", argument, nullptr, &realPath), 0u);
    EXPECT_EQ(realPath, "");
}

}  // namespace
}  // namespace velmora
