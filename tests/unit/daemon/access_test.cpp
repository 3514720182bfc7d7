// The directory lists: allow and deny, component boundaries, case, walking down.
#include <gtest/gtest.h>

#include "daemon/users/paths.h"
#include "user_fixture.h"

namespace velmora {
namespace {

struct AccessCase {
    const char* path;
    DirList allow;
    DirList deny;
    bool granted;
};

TEST(CheckAccess, MatchesWholeComponentsAndLetDenyWin) {
    const AccessCase cases[] = {
        {"/c/ftp/pub", {"/c/ftp/pub"}, {}, true},
        {"/c/ftp/pub/x", {"/c/ftp/pub"}, {}, true},
        {"/c/ftp/public", {"/c/ftp/pub"}, {}, false},          // a sibling, not a subdirectory
        {"/c/ftp/pub/x", {"/c/ftp/pub/"}, {}, true},
        {"/c/ftp/pub", {"/c/ftp/pub/"}, {}, false},            // the slash excludes the directory itself
        {"/c/ftp/private/x", {"/c/ftp"}, {"/c/ftp/private"}, false},
        {"/c/ftp/x", {"/c/ftp"}, {"/c/ftp/private"}, true},
        {"/c/ftp/privateer", {"/c/ftp"}, {"/c/ftp/private"}, true},
        {"/C/ftp/pub/X", {"/c/ftp/pub"}, {}, true},             // a drive letter is either case
        {"/c/FTP/Pub/X", {"/c/ftp/pub"}, {}, false},            // a case-sensitive drive: another directory
        {"/c/ftp/pub/x", {"/C/ftp/PUB"}, {}, false},
        {"/c/ftp/PRIVATE/x", {"/c/ftp"}, {"/c/ftp/private"}, true},
        {"/c/ftp/x", {}, {}, false},                             // an empty list grants nothing
        {"/c/ftp/x", {""}, {}, true},                            // the empty entry matches every real path
        {"/c/ftp/x", {""}, {""}, false},
        {"/c/ftp/x", {"/d/other", "/c/ftp"}, {}, true},          // any allow entry will do
        {"/c/ftp/x", {"/c/ftp"}, {"/d", "/c/ftp/x"}, false},     // any deny entry refuses
        {"/c/ftp/x", {"/c/ftp/x/"}, {}, false},
        {"/c/ftp/x/", {"/c/ftp/x/"}, {}, true},
        {"", {""}, {}, false},                                   // a refused path gets nothing
        {"c:/ftp/x", {""}, {}, false},                           // nor does a platform path
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkAccess(c.path, c.allow, c.deny), c.granted) << c.path;
}

class AccessRights : public test::UserProfileTest {};

TEST_F(AccessRights, EachListPairGuardsItsOwnRight) {
    UserProfileEntry entry;
    entry.root = "/c/ftp";
    entry.read = "/c/ftp";
    entry.readDenied = "/c/ftp/private";
    entry.write = "/C/ftp/incoming:/c/ftp/pub/";
    entry.upload = "/c/ftp/drop";
    entry.uploadDenied = "/c/ftp/drop/old";
    addUser("alice", entry);
    const std::int32_t alice = findUser("alice");
    ASSERT_GE(alice, 0);

    struct RightCase {
        const char* path;
        bool read, write, upload;
    };
    const RightCase cases[] = {
        {"/c/ftp/readme", true, false, false},
        {"/c/ftp/private/x", false, false, false},
        {"/c/ftp/incoming/x", true, true, false},
        {"/c/ftp/Incoming/x", true, false, false},  // the drive is case-sensitive
        {"/c/ftp/pub", true, false, false},
        {"/c/ftp/pub/x", true, true, false},
        {"/c/ftp/drop/new", true, false, true},
        {"/c/ftp/drop/old/new", true, false, false},
        {"/d/elsewhere", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canRead(alice, c.path), c.read) << c.path;
        EXPECT_EQ(canWrite(alice, c.path), c.write) << c.path;
        EXPECT_EQ(canUpload(alice, c.path), c.upload) << c.path;
    }
    EXPECT_FALSE(canRead(kNoUser, "/c/ftp/readme"));
    EXPECT_FALSE(canWrite(kNoUser, "/c/ftp/incoming/x"));
    EXPECT_FALSE(canUpload(kNoUser, "/c/ftp/drop/new"));
    releaseUser(alice);
}

TEST_F(AccessRights, EnteringWalksDownToReadableDirectories) {
    UserProfileEntry walker;
    walker.read = "/c/ftp/pub";
    walker.readDenied = "/c/ftp/pub/secret";
    addUser("walker", walker);
    UserProfileEntry slash;
    slash.read = "/c/ftp/pub/";
    addUser("slash", slash);
    const std::int32_t w = findUser("walker");
    const std::int32_t s = findUser("slash");
    ASSERT_GE(w, 0);
    ASSERT_GE(s, 0);

    struct EnterCase {
        std::int32_t user;
        const char* path;
        bool enter;
    };
    const EnterCase cases[] = {
        {w, "/", true},                  // the machine root lists the drives
        {w, "/c/", true},
        {w, "/c", true},
        {w, "/c/ftp/", true},
        {w, "/c/ftp", true},
        {w, "/c/ftp/pub", true},
        {w, "/c/ftp/pub/", true},
        {w, "/c/ftp/pub/old", true},
        {w, "/C/ftp/pub/old", true},
        {w, "/c/FTP/PUB/OLD", false},    // a case-sensitive drive
        {w, "/c/ftp/other", false},
        {w, "/c/ftp/p", false},          // not on the way down: "p" is no component of the entry
        {w, "/c/ftp/public", false},
        {w, "/c/ftp/pub/secret", false}, // denied wins
        {w, "/c/ftp/pub/secret/x", false},
        {w, "/d/", false},
        {w, "", false},
        {s, "/c/ftp/pub", true},         // above the entry "/c/ftp/pub/"
        {s, "/c/ftp/pub/x", true},
        {s, "/c/ftp/publ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canEnterDirectory(c.user, c.path), c.enter) << c.user << " " << c.path;
    EXPECT_FALSE(canEnterDirectory(kNoUser, "/c/ftp/pub"));
    releaseUser(w);
    releaseUser(s);
}

}  // namespace
}  // namespace velmora
