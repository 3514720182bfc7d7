/*
 * Checks how one user's settings are stored in a profile, read back, changed and removed. A user
 * is an application whose name is "U" plus the user name, and it exists as long as that
 * application holds a key. Saving an entry deletes the keys whose values are empty, so removing a
 * user is simply saving an empty entry. Several tests go past the entry functions and use the
 * profile store directly, to see what is really stored or to plant keys that an entry does not
 * cover.
 */
#include <gtest/gtest.h>

#include "common/profile.h"
#include "platform/profile_store.h"
#include "temp_dir.h"

namespace {

using namespace velmora;
using velmora::test::TempDir;

UserProfileEntry fullEntry() {
    // Designated initializers must follow the order in which the struct declares its fields. The
    // empty writeDenied is deliberate: the save test looks for its missing key.
    return {.password = std::string("hiaPBQ9CMCI"), .users = 5, .loginMessage = std::string("c:\\msg\\hi.txt"),
            .root = "/c/ftp", .read = "/c/ftp/pub", .readDenied = "/c/ftp/pub/x", .write = "/c/ftp/in",
            .writeDenied = "", .upload = "/c/ftp/up::/c/b", .uploadDenied = "/c/ftp/up/no"};
}

TEST(UserEntry, SaveThenReadGivesEveryKeyBack) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(saveUserEntry(path, "bob", fullEntry()));
    const auto entry = readUserEntry(path, "bob");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->password, "hiaPBQ9CMCI");
    EXPECT_EQ(entry->users, 5);
    EXPECT_EQ(entry->loginMessage, "c:\\msg\\hi.txt");
    EXPECT_EQ(entry->root, "/c/ftp");
    EXPECT_EQ(entry->upload, "/c/ftp/up::/c/b");
    EXPECT_EQ(entry->writeDenied, "");
    auto profile = platform::openProfile(path);
    EXPECT_FALSE(platform::profileQueryString(*profile, "Ubob", "wd^"));  // empty values delete their key
}

TEST(UserEntry, AllEmptyEntryLeavesNoUserAndClearingRemovesOne) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(saveUserEntry(path, "nobody", {}));
    EXPECT_FALSE(userExists(path, "nobody"));
    ASSERT_TRUE(saveUserEntry(path, "bob", fullEntry()));
    // Each of bob's keys is deleted by its empty value, and with the last one the application goes
    // too.
    ASSERT_TRUE(saveUserEntry(path, "bob", {}));
    EXPECT_FALSE(userExists(path, "bob"));
    EXPECT_TRUE(listUsers(path).empty());
}

TEST(UserEntry, RootOfSlashIsStoredAsEmptyTextAndKeepsTheUser) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    // An empty root would delete the key, and with it this user's only trace. "/" therefore has to
    // be stored as a key with empty text.
    ASSERT_TRUE(saveUserEntry(path, "all", {.root = "/"}));
    EXPECT_TRUE(userExists(path, "all"));
    EXPECT_EQ(readUserEntry(path, "all")->root, "");
}

TEST(UserEntry, SaveLeavesIdAndUnknownKeysAlone) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    {
        // The inner scope drops this handle before saveUserEntry opens the same path.
        auto profile = platform::openProfile(path);
        platform::profileWriteString(*profile, "Ubob", "id", std::string("42"));
        platform::profileWriteString(*profile, "Ubob", "zz", std::string("keep"));
    }
    // An empty entry deletes the keys it knows, but id and zz are not among them, so bob survives
    // this save.
    ASSERT_TRUE(saveUserEntry(path, "bob", {}));
    auto profile = platform::openProfile(path);
    EXPECT_EQ(platform::profileQueryString(*profile, "Ubob", "id"), "42");
    EXPECT_EQ(platform::profileQueryString(*profile, "Ubob", "zz"), "keep");
}

TEST(UserEntry, ChangePasswordOnlyForExistingUsers) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(saveUserEntry(path, "guest", {.password = std::string(kGuestMarker), .users = 3}));
    EXPECT_EQ(changeUserPassword(path, "guest", "abcdefghijk"), ProfileResult::ok);
    EXPECT_EQ(readUserEntry(path, "guest")->password, "abcdefghijk");
    // An empty hash deletes the password key. The user stays because the users key, still 3, holds
    // the application.
    EXPECT_EQ(changeUserPassword(path, "guest", ""), ProfileResult::ok);
    EXPECT_FALSE(readUserEntry(path, "guest")->password);
    EXPECT_EQ(readUserEntry(path, "guest")->users, 3);
    // Writing the key without checking first would create ghost as a side effect, which the next
    // line rules out.
    EXPECT_EQ(changeUserPassword(path, "ghost", "abcdefghijk"), ProfileResult::noSuchUser);
    EXPECT_FALSE(userExists(path, "ghost"));
    EXPECT_EQ(changeUserPassword(dir.file("missing/p.ini"), "guest", "x"), ProfileResult::cannotOpen);
}

TEST(UserEntry, ApplicationsMadeByOtherMeansAreUsers) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    auto profile = platform::openProfile(path);
    platform::profileWriteString(*profile, "Uxyz", "odd", std::string("1"));
    platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string("9"));
    platform::profileWriteString(*profile, "U", "k", std::string("1"));
    // The leading "U" is cut off, so the application "U" is a user with an empty name, and
    // velmorad is not listed. The profile is still open here, yet the listing already sees its
    // writes.
    EXPECT_EQ(listUsers(path), (std::vector<std::string>{"xyz", ""}));
    EXPECT_TRUE(userExists(path, "xyz"));
}

TEST(UserEntry, DirectoryListsSplitAndJoinKeepingEmptyEntriesAndCase) {
    // A value with n colons gives n + 1 entries, so "/c/a::/c/b" gives three with an empty one in
    // the middle. The empty value is the exception: it gives no entries, not one empty entry.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"/c/A", {"/c/A"}},
        {"/c/a::/c/b", {"/c/a", "", "/c/b"}},
        {":/c/a", {"", "/c/a"}},
        {"/c/a:", {"/c/a", ""}},
        {":", {"", ""}},
    };
    for (const auto& [value, entries] : cases) {
        EXPECT_EQ(splitDirectoryList(value), entries) << value;
        EXPECT_EQ(joinDirectoryList(entries), value);
    }
}

}  // namespace
