// The password check of the three kinds of user, the login cache, and the upgrade of a
// classic hash after a login.
#include <gtest/gtest.h>

#include "common/crypt.h"
#include "daemon/users/check_password.h"
#include "daemon/users/login_cache.h"
#include "platform/clock.h"
#include "platform/profile_store.h"
#include "user_fixture.h"

namespace velmora {
namespace {

class CheckPasswordTest : public test::UserProfileTest {
protected:
    void SetUp() override {
        test::UserProfileTest::SetUp();
        clearLoginCache();
        settingsToFill().loginCache = true;
    }
    void TearDown() override {
        clearLoginCache();
        settingsToFill().loginCache = true;
        test::UserProfileTest::TearDown();
    }

    std::optional<std::string> storedPass(const std::string& name) {
        auto profile = platform::openProfile(settingsToFill().iniPath);
        return platform::profileQueryString(*profile, userApplication(name), kKeyPassword);
    }

    void addPasswordUser(const std::string& name, const std::string& hash) {
        UserProfileEntry entry;
        entry.password = hash;
        addUser(name, entry);
    }
};

TEST_F(CheckPasswordTest, EachKindOfUser) {
    const std::string hash = cryptHash("s3cret!x", passwordSalt);
    addPasswordUser("hashed", hash);
    addPasswordUser("suffix", hash + "trailing");  // only the first 11 characters count
    addPasswordUser("salted", std::string("(x") + hash);  // a full crypt(3) result never matches
    addPasswordUser("short", hash.substr(0, 10));
    addPasswordUser("guest", "eml");
    addUser("open", test::openUser());
    addPasswordUser("empty", cryptHash("", passwordSalt));
    addPasswordUser("modern", newPasswordHash("Longpassword1", HashChoice::yescrypt));

    const std::int32_t hashed = findUser("hashed");
    const std::int32_t suffix = findUser("suffix");
    const std::int32_t salted = findUser("salted");
    const std::int32_t shortOne = findUser("short");
    const std::int32_t guestOne = findUser("guest");
    const std::int32_t open = findUser("open");
    const std::int32_t empty = findUser("empty");
    const std::int32_t modern = findUser("modern");
    const std::string longPassword(300, 'p');

    struct Case {
        std::int32_t user;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {hashed, "s3cret!x", true},
        {hashed, "s3cret!xTAIL", true},  // a classic hash: bytes after the eighth do not count
        {hashed, "s3cret!", false},
        {hashed, "", false},
        {hashed, longPassword, false},
        {suffix, "s3cret!x", true},
        {salted, "s3cret!x", false},
        {shortOne, "s3cret!x", false},
        {guestOne, "me@example.org", true},
        {guestOne, longPassword, true},
        {guestOne, "", false},
        {open, "", true},
        {open, "anything", true},
        {empty, "", true},
        {empty, "x", false},
        {modern, "Longpassword1", true},
        {modern, "Longpass", false},       // a modern hash: every byte counts
        {modern, "LongpassWRONG", false},
        {modern, std::string("Longpassword1\0x", 15), false},
        {kNoUser, "s3cret!x", false},
        {kNoUser, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkPassword(c.user, c.password).accepted, c.accepted) << userName(c.user) << " '" << c.password << "'";
    // Only a classic match names the hash to upgrade.
    EXPECT_EQ(checkPassword(suffix, "s3cret!x").classicHash, hash + "trailing");
    EXPECT_EQ(checkPassword(hashed, "wrong").classicHash, "");
    EXPECT_EQ(checkPassword(modern, "Longpassword1").classicHash, "");
    EXPECT_EQ(checkPassword(open, "x").classicHash, "");
    for (std::int32_t slot : {hashed, suffix, salted, shortOne, guestOne, open, empty, modern}) releaseUser(slot);
}

TEST_F(CheckPasswordTest, ClassicHashIsUpgradedOnceAndOnlyUnderTheDefaultChoice) {
    const std::string classic = cryptHash("Longpassword1", passwordSalt);
    addPasswordUser("bob", classic);
    const std::int32_t bob = findUser("bob");
    const PasswordCheck check = checkPassword(bob, "Longpassword1");
    ASSERT_TRUE(check.accepted);
    ASSERT_EQ(check.classicHash, classic);

    // The site keeps the classic hash: nothing is written.
    ASSERT_TRUE(writeHashChoice(settingsToFill().iniPath, HashChoice::des));
    EXPECT_FALSE(upgradeClassicHash(bob, "Longpassword1", classic));
    EXPECT_EQ(storedPass("bob"), classic);

    ASSERT_TRUE(writeHashChoice(settingsToFill().iniPath, HashChoice::yescrypt));
    EXPECT_TRUE(upgradeClassicHash(bob, "Longpassword1", classic));
    const std::string modern = storedPass("bob").value_or("");
    EXPECT_TRUE(modern.starts_with("$y$")) << modern;
    EXPECT_TRUE(passwordMatches("Longpassword1", modern));
    // The loaded entry holds the new hash too: the 9th and later characters count now.
    EXPECT_EQ(userStoredHash(bob), modern);
    EXPECT_FALSE(checkPassword(bob, "LongpassWRONG").accepted);
    EXPECT_TRUE(checkPassword(bob, "Longpassword1").accepted);
    // A second upgrade from the same classic hash finds it gone and writes nothing.
    EXPECT_FALSE(upgradeClassicHash(bob, "Longpassword1", classic));
    EXPECT_EQ(storedPass("bob"), modern);
    releaseUser(bob);
}

TEST_F(CheckPasswordTest, UpgradeNeverOverwritesAPasswordChangedMeanwhile) {
    const std::string classic = cryptHash("oldpass", passwordSalt);
    addPasswordUser("carol", classic);
    const std::int32_t carol = findUser("carol");
    ASSERT_TRUE(checkPassword(carol, "oldpass").accepted);
    const std::string fromAdmin = cryptHash("newpass", passwordSalt);
    ASSERT_EQ(changeUserPassword(settingsToFill().iniPath, "carol", fromAdmin), ProfileResult::ok);
    EXPECT_FALSE(upgradeClassicHash(carol, "oldpass", classic));
    EXPECT_EQ(storedPass("carol"), fromAdmin);
    EXPECT_EQ(userStoredHash(carol), classic);  // the loaded entry stays until it is loaded again
    releaseUser(carol);
}

TEST_F(CheckPasswordTest, WrongPasswordNeverEntersTheCache) {
    const std::string modern = newPasswordHash("right-password", HashChoice::yescrypt);
    addPasswordUser("dave", modern);
    const std::int32_t dave = findUser("dave");
    const auto now = [] { return platform::steadyMilliseconds(); };

    // Refused twice: a remembered failure would let the second try in.
    EXPECT_FALSE(checkPassword(dave, "wrong-password").accepted);
    EXPECT_FALSE(checkPassword(dave, "wrong-password").accepted);
    EXPECT_FALSE(recentlyAccepted("dave", modern, "wrong-password", now()));
    EXPECT_TRUE(checkPassword(dave, "right-password").accepted);
    EXPECT_TRUE(recentlyAccepted("dave", modern, "right-password", now()));
    // Another stored hash, another user, another password, or an old entry: a miss.
    EXPECT_FALSE(recentlyAccepted("dave", modern + "x", "right-password", now()));
    EXPECT_FALSE(recentlyAccepted("Dave", modern, "right-password", now()));
    EXPECT_FALSE(recentlyAccepted("dave", modern, "right-passwor", now()));
    EXPECT_FALSE(recentlyAccepted("dave", modern, "right-password", now() + kLoginCacheLifetimeMs));
    releaseUser(dave);
}

TEST_F(CheckPasswordTest, CacheHitSkipsTheHashUnlessTheCacheIsOff) {
    // A remembered check is taken as it is: shown with a password the hash would refuse.
    const std::string modern = newPasswordHash("real", HashChoice::yescrypt);
    addPasswordUser("erin", modern);
    const std::int32_t erin = findUser("erin");
    rememberAccepted("erin", modern, "remembered", platform::steadyMilliseconds());
    EXPECT_TRUE(checkPassword(erin, "remembered").accepted);
    settingsToFill().loginCache = false;
    EXPECT_FALSE(checkPassword(erin, "remembered").accepted);
    EXPECT_TRUE(checkPassword(erin, "real").accepted);
    EXPECT_FALSE(recentlyAccepted("erin", modern, "real", platform::steadyMilliseconds()));
    releaseUser(erin);
}

TEST_F(CheckPasswordTest, LoginCacheIsBounded) {
    const std::uint64_t now = platform::steadyMilliseconds();
    for (std::size_t i = 0; i <= kLoginCacheEntries; ++i) rememberAccepted("u" + std::to_string(i), "$y$h", "pw", now);
    EXPECT_FALSE(recentlyAccepted("u0", "$y$h", "pw", now));  // the oldest made room
    EXPECT_TRUE(recentlyAccepted("u1", "$y$h", "pw", now));
    EXPECT_TRUE(recentlyAccepted("u" + std::to_string(kLoginCacheEntries), "$y$h", "pw", now));
}

}  // namespace
}  // namespace velmora
