// The password check of the three kinds of user.
#include <gtest/gtest.h>

#include "common/crypt.h"
#include "daemon/users/check_password.h"
#include "user_fixture.h"

namespace velmora {
namespace {

class CheckPasswordTest : public test::UserProfileTest {};

TEST_F(CheckPasswordTest, EachKindOfUser) {
    const std::string hash = cryptHash("s3cret!x", passwordSalt);
    UserProfileEntry withPassword;
    withPassword.password = hash;
    addUser("hashed", withPassword);
    UserProfileEntry withSuffix;
    withSuffix.password = hash + "trailing";  // only the first 11 characters count
    addUser("suffix", withSuffix);
    UserProfileEntry withSalt;
    withSalt.password = std::string("(x") + hash;  // a full crypt(3) result never matches
    addUser("salted", withSalt);
    UserProfileEntry shortText;
    shortText.password = hash.substr(0, 10);
    addUser("short", shortText);
    UserProfileEntry guest;
    guest.password = "eml";
    addUser("guest", guest);
    addUser("open", test::openUser());
    UserProfileEntry emptyHash;
    emptyHash.password = cryptHash("", passwordSalt);
    addUser("empty", emptyHash);

    const std::int32_t hashed = findUser("hashed");
    const std::int32_t suffix = findUser("suffix");
    const std::int32_t salted = findUser("salted");
    const std::int32_t shortOne = findUser("short");
    const std::int32_t guestOne = findUser("guest");
    const std::int32_t open = findUser("open");
    const std::int32_t empty = findUser("empty");
    const std::string longPassword(300, 'p');

    struct Case {
        std::int32_t user;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {hashed, "s3cret!x", true},
        {hashed, "s3cret!xTAIL", true},  // bytes after the eighth do not count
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
        {kNoUser, "s3cret!x", false},
        {kNoUser, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkPassword(c.user, c.password), c.accepted) << userName(c.user) << " '" << c.password << "'";
    for (std::int32_t slot : {hashed, suffix, salted, shortOne, guestOne, open, empty}) releaseUser(slot);
}

}  // namespace
}  // namespace velmora
