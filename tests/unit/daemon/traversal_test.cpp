// A corpus of hostile paths: none may reach a host path outside the user's root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/users/paths.h"
#include "platform/confined.h"
#include "platform/drives.h"
#include "platform/host_path.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Tells whether a component consists of dots alone, however many, because resolvePath also reads
// "..." and longer runs as moves upward. Empty components are allowed, and so are names such as
// ".hidden" or "x..".
bool hasDotComponent(const std::string& path) {
    std::size_t start = 0;
    // The start may equal the size: after a trailing slash one last empty component is looked at,
    // then start passes the size and the loop ends.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (!component.empty() && component.find_first_not_of('.') == std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

// Where the confined layer acts for a real path: what the path itself leads to, or else the
// held directory where a new entry of that name would be made; nothing when neither is
// possible beneath the root.
std::optional<std::string> reachedHost(const std::string& rootDir, const std::string& realPath) {
    const auto beneath = beneathRoot(rootDir, realPath);
    if (!beneath) return std::nullopt;
    std::string host;
    const platform::UniqueFd fd(platform::openBeneath(*beneath, platform::OpenKind::status, host));
    // The path exists and opens beneath the root, so host now holds where it really led.
    if (fd.valid()) return host;
    platform::HeldEntry entry;
    unsigned mode = 0;
    // The open also fails for a link that leads out of the root. Its entry exists, so the kind is
    // not "missing" and the path counts as refused instead of as a place for a new file.
    if (platform::holdEntry(*beneath, entry) != 0 || platform::entryKind(entry, mode) != platform::EntryKind::missing)
        return std::nullopt;
    // A parent of "/" becomes empty text, or the result would start with two slashes.
    return (entry.dirHost == "/" ? std::string() : entry.dirHost) + "/" + entry.name;
}

// root/ with pub/, sub/deep/, a link out of the root, a dangling link out of it and a link
// that stays inside; outside/secret next to it.
class Traversal : public ::testing::Test {
protected:
    void SetUp() override {
        // Made canonical because the temp directory may itself lie behind a link, and later checks
        // compare host paths as text.
        base = fs::canonical(fs::path(dir.file("")));
        fs::create_directories(base / "root" / "pub");
        fs::create_directories(base / "root" / "sub" / "deep");
        fs::create_directories(base / "outside");
        test::writeBytes((base / "outside" / "secret").string(), "secret");
        // A relative link target counts from the link's own directory, here root, so this leads to
        // base/outside.
        fs::create_directory_symlink("../outside", base / "root" / "escape");
        // The target "planted" is not created; making a file through this link would put it
        // outside the root.
        fs::create_symlink(base / "outside" / "planted", base / "root" / "dangling");
        fs::create_directory_symlink("pub", base / "root" / "inner");
        const auto platformRoot = platform::toPlatformPathFromHost(platform::driveMap(), (base / "root").string());
        // A skip in SetUp also keeps the test body from running, so rootDir is not used while
        // empty.
        if (!platformRoot) GTEST_SKIP() << "the temp directory lies on no drive of VELMORAD_DRIVES";
        rootDir = *platformRoot;
        // Turns the drive form into the slash form resolvePath works with, as in "c:/ftp/pub" to
        // "/c/ftp/pub".
        fromPlatformPath(rootDir);
    }

    // The host path a client's argument reaches, or nothing when it is refused.
    std::optional<std::string> reach(const std::string& cwd, std::string argument) {
        std::string realPath;
        if (resolvePath(rootDir, cwd, argument, nullptr, &realPath) == 0) return std::nullopt;
        // Comparing with the slash included keeps a sibling such as "/c/ftpx" from passing for
        // "/c/ftp".
        EXPECT_EQ(realPath.compare(0, rootDir.size() + 1, rootDir + "/"), 0) << realPath;
        EXPECT_FALSE(hasDotComponent(realPath)) << realPath;
        return reachedHost(rootDir, realPath);
    }

    test::TempDir dir;
    fs::path base;
    std::string rootDir;
};

TEST_F(Traversal, NoCorpusEntryLeavesTheRoot) {
    std::string longClimb;
    for (int i = 0; i < 80; ++i) longClimb += "../";
    std::string tooLongClimb;
    // 120 times "../" is 360 characters, too long for the path buffer although the walk would
    // shrink it to almost nothing; the joined text decides.
    for (int i = 0; i < 120; ++i) tooLongClimb += "../";
    const std::vector<std::string> corpus = {
        "..", "../", "...", "....", "../..", "../../..", ".../...", "./../.",
        "../outside/secret", "../../../../../../etc/passwd", "/../outside/secret",
        "\\..\\outside\\secret", "..\\..\\..\\etc\\passwd", "\\..\\", "..\\",
        "//..//..//outside", "/./../.", ".//..//", "pub/../../outside", "pub/..../outside",
        "sub/deep/../../../../outside/secret", "pub//../..//../outside",
        longClimb + "etc/passwd", longClimb + "outside", tooLongClimb + "etc/passwd",
        "%2e%2e/outside", "..%2foutside", ". ./outside", ".. /outside", "~", "~root/.ssh",
        "c:/..", "c:\\..\\..", "/c:/../../outside", "*", "../*", std::string("..\0/outside", 11),
        "escape/../../outside/secret", "inner/../../outside/secret",
    };
    const fs::path canonicalRoot = fs::canonical(base / "root");
    // The same argument lands elsewhere from a deeper start: "../outside/secret" becomes
    // /outside/secret from "/", but /sub/outside/secret from "/sub/deep/".
    for (const std::string& cwd : {std::string("/"), std::string("/sub/deep/")}) {
        for (const std::string& attack : corpus) {
            const auto host = reach(cwd, attack);
            // A refusal is as good as staying inside. The next test makes sure that ordinary paths
            // are still reached, so refusing everything would not go unnoticed.
            if (!host) continue;
            // Links are resolved before the comparison, since a path can begin with the root's
            // text and still lead out through a link.
            const auto canonical = platform::canonicalHostPath(*host);
            ASSERT_TRUE(canonical) << attack;
            EXPECT_TRUE(platform::isInsideDir(canonicalRoot.string(), *canonical))
                << "cwd " << cwd << " argument " << attack << " reached " << *canonical;
        }
    }
}

TEST_F(Traversal, LinksOutOfTheRootAreRefusedAndLinksInsideFollowed) {
    struct LinkCase {
        const char* argument;
        bool reached;
    };
    const LinkCase cases[] = {
        {"escape", false},
        {"escape/secret", false},
        {"escape/new-file", false},
        {"dangling", false},             // a create would follow it out of the root
        {"inner", true},
        {"inner/new-file", true},
        {"pub", true},
        {"pub/new/deeper/file", false},  // nothing is made where no directory is
        {"/", true},
    };
    for (const auto& c : cases) {
        const auto host = reach("/", c.argument);
        EXPECT_EQ(host.has_value(), c.reached) << c.argument;
    }
    // The file does not exist, so this is the place where it would be made: its parent's host path
    // plus the name.
    EXPECT_EQ(reach("/", "pub/x"), (base / "root" / "pub" / "x").string());
}

TEST(HostPath, CanonicalFormOfExistingAndMissingParts) {
    test::TempDir dir;
    const fs::path base = fs::canonical(fs::path(dir.file("")));
    fs::create_directories(base / "a");
    fs::create_directory_symlink("a", base / "link");
    // The link is resolved and the missing tail "new/x" is kept as it stands.
    EXPECT_EQ(platform::canonicalHostPath((base / "link" / "new" / "x").string()),
              (base / "a" / "new" / "x").string());
    EXPECT_EQ(platform::canonicalHostPath((base / "a" / "").string()), (base / "a").string());
    // A ".." behind a missing directory has no definite parent, so there is no canonical form.
    EXPECT_EQ(platform::canonicalHostPath((base / "missing" / ".." / "..").string()), std::nullopt);
    EXPECT_EQ(platform::canonicalHostPath("relative/path"), std::nullopt);
    EXPECT_EQ(platform::canonicalHostPath(""), std::nullopt);
    EXPECT_EQ(platform::canonicalHostPath("/"), "/");

    EXPECT_TRUE(platform::isInsideDir("/srv/ftp", "/srv/ftp"));
    EXPECT_TRUE(platform::isInsideDir("/srv/ftp", "/srv/ftp/x"));
    // The match must end at a component boundary: "/srv/ftpx" starts with "/srv/ftp" but is its
    // sibling.
    EXPECT_FALSE(platform::isInsideDir("/srv/ftp", "/srv/ftpx"));
    EXPECT_FALSE(platform::isInsideDir("/srv/ftp", "/srv"));
    // "/" already ends in a slash, so adding another before comparing would match nothing.
    EXPECT_TRUE(platform::isInsideDir("/", "/anything"));
}

}  // namespace
}  // namespace velmora
