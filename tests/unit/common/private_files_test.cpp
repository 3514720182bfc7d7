// Files that hold password hashes are made readable by their owner alone, whatever the
// umask; a file that is already there keeps its mode.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/profile.h"
#include "common/text_user_file.h"
#include "platform/private_files.h"
#include "platform/profile_store.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// The widest umask there is: whatever is created with a mode of its own shows it unmasked.
class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ::umask(0); }
    void TearDown() override { ::umask(saved_); }

    test::TempDir dir;
    mode_t saved_ = 022;
};

void runSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(PrivateFilesTest, ProfileTextFileAndJournalsAreCreatedForTheOwnerOnly) {
    const std::string profile = dir.file("velmorad.ini");
    ASSERT_TRUE(saveUserEntry(profile, "bob", {.password = std::string("$y$hash"), .root = "/c"}));
    EXPECT_EQ(modeOf(profile), 0600u);
    // SQLite gives its journals the database file's mode: kept here to be looked at.
    runSql(profile, "PRAGMA journal_mode=PERSIST; UPDATE profile SET value = 'x' WHERE key = 'rt'");
    EXPECT_EQ(modeOf(profile + "-journal"), 0600u);
    // The write-ahead log goes when its last connection closes: looked at while one is open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(profile.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; UPDATE profile SET value = 'y' WHERE key = 'rt'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(modeOf(profile + "-wal"), 0600u);
    EXPECT_EQ(modeOf(profile + "-shm"), 0600u);
    sqlite3_close(db);

    const std::string text = dir.file("TRUSERS.VLM");
    ASSERT_TRUE(writeTextUserFile(profile, text, RootLines::include));
    EXPECT_EQ(modeOf(text), 0600u);
    EXPECT_FALSE(platform::readableByOthers(profile));
}

TEST_F(PrivateFilesTest, AnExistingFileKeepsItsModeAndIsReportedWhenOthersMayRead) {
    const std::string text = dir.file("TRUSERS.VLM");
    test::writeBytes(text, "old");
    fs::permissions(text, fs::perms(0640));
    const std::string profile = dir.file("velmorad.ini");
    ASSERT_TRUE(saveUserEntry(profile, "bob", {.root = "/c"}));
    ASSERT_TRUE(writeTextUserFile(profile, text, RootLines::include));
    EXPECT_EQ(modeOf(text), 0640u);
    EXPECT_EQ(platform::readableByOthers(text), 0640u);
    fs::permissions(profile, fs::perms(0604));
    ASSERT_TRUE(saveUserEntry(profile, "carol", {.root = "/c"}));
    EXPECT_EQ(modeOf(profile), 0604u);
    EXPECT_EQ(platform::readableByOthers(profile), 0604u);
    EXPECT_FALSE(platform::readableByOthers(dir.file("missing")));
}

}  // namespace
}  // namespace velmora
