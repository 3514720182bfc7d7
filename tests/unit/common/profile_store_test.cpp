#include "platform/profile_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/profile.h"
#include "temp_dir.h"

namespace {

using platform::openProfile;
using velmora::test::TempDir;

TEST(ProfileStore, MissingFileOpensAsNewEmptyProfile) {
    TempDir dir;
    auto profile = openProfile(dir.file("new.ini"));
    ASSERT_TRUE(profile);
    EXPECT_TRUE(platform::profileApplications(*profile).empty());
    EXPECT_FALSE(platform::profileHasApplication(*profile, "Ux"));
    EXPECT_FALSE(platform::profileQueryString(*profile, "Ux", "pass"));
    EXPECT_EQ(platform::profileQueryInt(*profile, "Ux", "users", 7), 7);
}

TEST(ProfileStore, ForeignFilesOpenAsNothingAndStayUntouched) {
    TempDir dir;
    const std::string cases[] = {
        std::string("not a database at all\n"),
        std::string("SQLite format 3") + std::string(100, '\0'),  // a header without a body
        std::string(4096, '\xff'),
    };
    for (const auto& bytes : cases) {
        const std::string path = dir.file("foreign.ini");
        velmora::test::writeBytes(path, bytes);
        EXPECT_FALSE(openProfile(path));
        EXPECT_FALSE(velmora::saveUserEntry(path, "bob", {.password = std::string("x"), .users = 2}));
        EXPECT_EQ(velmora::changeUserPassword(path, "bob", "abc"), velmora::ProfileResult::cannotOpen);
        EXPECT_EQ(velmora::test::readBytes(path), bytes);
    }
}

TEST(ProfileStore, OtherProgramsDatabaseIsNotAProfile) {
    TempDir dir;
    const std::string path = dir.file("other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = velmora::test::readBytes(path);
    EXPECT_FALSE(openProfile(path));
    EXPECT_EQ(velmora::test::readBytes(path), before);
}

TEST(ProfileStore, MissingDirectoryOpensAsNothing) {
    TempDir dir;
    EXPECT_FALSE(openProfile(dir.file("no/such/dir/x.ini")));
    EXPECT_FALSE(openProfile(""));
}

TEST(ProfileStore, ApplicationExistsExactlyWhileItHasAKey) {
    TempDir dir;
    auto profile = openProfile(dir.file("p.ini"));
    ASSERT_TRUE(profile);
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "pass", std::string("h")));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "rd", std::string("/c")));
    EXPECT_TRUE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "pass", std::nullopt));
    EXPECT_TRUE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "rd", std::nullopt));
    EXPECT_FALSE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileApplications(*profile).empty());
    // Deleting an absent key is no error, and the empty text is a value like any other.
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ub", "x", std::nullopt));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ub", "rt", std::string()));
    EXPECT_TRUE(platform::profileHasApplication(*profile, "Ub"));
    EXPECT_EQ(platform::profileQueryString(*profile, "Ub", "rt"), std::string());
    EXPECT_TRUE(platform::profileDeleteApplication(*profile, "Ub"));
    EXPECT_FALSE(platform::profileHasApplication(*profile, "Ub"));
}

TEST(ProfileStore, ApplicationOrderSurvivesRewritesAndReopening) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    {
        auto profile = openProfile(path);
        for (const char* app : {"Uzed", "velmorad", "Uamy", "Umid"})
            platform::profileWriteString(*profile, app, "k", std::string("1"));
        platform::profileWriteString(*profile, "Uzed", "k", std::string("2"));  // rewrite keeps the row
        platform::profileWriteString(*profile, "Uzed", "other", std::string("3"));
    }
    auto profile = openProfile(path);
    const std::vector<std::string> expected{"Uzed", "velmorad", "Uamy", "Umid"};
    EXPECT_EQ(platform::profileApplications(*profile), expected);
    EXPECT_EQ(platform::profileQueryString(*profile, "Uzed", "k"), "2");
    EXPECT_EQ(velmora::listUsers(path), (std::vector<std::string>{"zed", "amy", "mid"}));
}

TEST(ProfileStore, ValuesAreCutTo4095BytesOnReading) {
    TempDir dir;
    auto profile = openProfile(dir.file("p.ini"));
    for (std::size_t length : {4094u, 4095u, 4096u, 10000u}) {
        platform::profileWriteString(*profile, "Ux", "rd", std::string(length, 'a'));
        EXPECT_EQ(platform::profileQueryString(*profile, "Ux", "rd")->size(), std::min<std::size_t>(length, 4095));
    }
}

TEST(ProfileStore, IntegersReadTheLeadingDecimalNumber) {
    TempDir dir;
    auto profile = openProfile(dir.file("p.ini"));
    const std::pair<const char*, long> cases[] = {{"12", 12}, {"0", 0}, {"7abc", 7}, {"abc", 0}, {"-3", -3}, {"", 0}};
    for (const auto& [text, number] : cases) {
        platform::profileWriteString(*profile, "Ux", "users", std::string(text));
        EXPECT_EQ(platform::profileQueryInt(*profile, "Ux", "users", 99), number) << text;
    }
}

TEST(ProfileStore, TwoProcessesWritingAtOnceBothSucceed) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(openProfile(path));
    constexpr int kWrites = 200;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* app = child == 0 ? "Uchild" : "Uparent";
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
        auto profile = openProfile(path);
        if (!profile || !platform::profileWriteString(*profile, app, "k" + std::to_string(i), std::to_string(i)))
            ++failures;
    }
    if (child == 0) _exit(failures == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    auto profile = openProfile(path);
    EXPECT_EQ(platform::profileQueryString(*profile, "Uchild", "k199"), "199");
    EXPECT_EQ(platform::profileQueryString(*profile, "Uparent", "k199"), "199");
}

}  // namespace
