#include "common/crypt.h"

#include <gtest/gtest.h>

namespace {

using velmora::cryptHash;
using velmora::HashChoice;
using velmora::hashChoiceOf;
using velmora::newPasswordHash;
using velmora::passwordMatches;
using velmora::passwordSalt;
using velmora::saltCharValue;

const std::pair<const char*, const char*> kClassicVectors[] = {
    {"secret", "1e2t/54SMHA"},      {"password", "hiaPBQ9CMCI"}, {"", "sIFjBnONSbU"},
    {"abcdefgh", "AZwH3gOXDvc"},    {"abcdefghXYZ", "AZwH3gOXDvc"}, {"sesame", "SKuAlnhh/hs"},
};

TEST(CryptHash, KnownHashesUnderTheFixedSalt) {
    for (const auto& [password, hash] : kClassicVectors) {
        EXPECT_EQ(cryptHash(password, passwordSalt), hash) << password;
        // Stored texts of old profiles keep verifying, and the "des" choice still writes them.
        EXPECT_TRUE(passwordMatches(password, hash)) << password;
        EXPECT_FALSE(passwordMatches("!" + std::string(password), hash)) << password;
        EXPECT_EQ(newPasswordHash(password, HashChoice::des), hash) << password;
    }
}

TEST(CryptHash, ModernHashesVerifyWhole) {
    const std::string hash = newPasswordHash("Longpassword1", HashChoice::yescrypt);
    ASSERT_TRUE(hash.starts_with("$y$")) << hash;
    const std::pair<std::string, bool> cases[] = {
        {"Longpassword1", true},
        {"Longpass", false},  // the classic hash's 8 bytes are not the end any more
        {"LongpassWRONG", false},
        {"Longpassword1 ", false},
        {"longpassword1", false},
        {std::string("Longpassword1\0anything", 22), false},  // a NUL does not end the comparison
        {"", false},
    };
    for (const auto& [password, accepted] : cases) EXPECT_EQ(passwordMatches(password, hash), accepted) << password;
    EXPECT_EQ(newPasswordHash(std::string("pass\0word", 9), HashChoice::yescrypt), "");
    EXPECT_FALSE(passwordMatches("Longpassword1", "$y$broken"));
    EXPECT_FALSE(passwordMatches("", "$"));
}

TEST(CryptHash, EachNewHashHasItsOwnSaltAndEveryByteCounts) {
    // Two users with one password store different texts, both good for it.
    const std::string first = newPasswordHash("same password", HashChoice::yescrypt);
    const std::string second = newPasswordHash("same password", HashChoice::yescrypt);
    EXPECT_NE(first, second);
    EXPECT_TRUE(passwordMatches("same password", first) && passwordMatches("same password", second));
    // Passwords are bytes: UTF-8 as typed, and 127 of them with the last one significant.
    const std::string utf8 = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac";
    const std::string long127 = std::string(126, 'x') + "y";
    for (const std::string& password : {utf8, long127}) {
        const std::string hash = newPasswordHash(password, HashChoice::yescrypt);
        EXPECT_TRUE(passwordMatches(password, hash));
        EXPECT_FALSE(passwordMatches(password.substr(0, password.size() - 1) + "z", hash));
    }
}

TEST(CryptHash, HashChoiceOfTheProfileValue) {
    const std::pair<std::optional<std::string>, HashChoice> cases[] = {
        {std::nullopt, HashChoice::yescrypt}, {"des", HashChoice::des},       {"DES", HashChoice::des},
        {"yescrypt", HashChoice::yescrypt},   {"", HashChoice::yescrypt},      {"des ", HashChoice::yescrypt},
        {"md5", HashChoice::yescrypt},  // anything unknown keeps the strong hash
    };
    for (const auto& [value, choice] : cases) EXPECT_EQ(hashChoiceOf(value), choice) << value.value_or("<absent>");
}

TEST(CryptHash, OnlyTheFirstTwoSaltCharactersAndLow7BitsOfKeysCount) {
    EXPECT_EQ(cryptHash("secret", "(x"), cryptHash("secret", ".x"));
    EXPECT_EQ(cryptHash("secret", "(xanything"), cryptHash("secret", passwordSalt));
    EXPECT_EQ(cryptHash("a\xe2z", passwordSalt), cryptHash("abz", passwordSalt));  // top bit dropped
    EXPECT_NE(cryptHash("secret", "ab"), cryptHash("secret", "ba"));
    EXPECT_EQ(cryptHash("secret", "x"), "");  // a salt needs two characters
}

TEST(CryptHash, SaltTableFoldsCharactersOutsideTheAlphabet) {
    const std::pair<unsigned char, int> cases[] = {
        {'.', 0},  {'/', 1},  {'0', 2},  {'9', 11}, {':', 5},  {'@', 11}, {'A', 12}, {'Z', 37},
        {'[', 32}, {'`', 37}, {'a', 38}, {'z', 63}, {' ', 0},  {'(', 0},  {'-', 0},  {'!', 0},
        {'{', 0},  {0x7f, 0}, {0x01, 0}, {'#', 0},
    };
    for (const auto& [c, value] : cases) EXPECT_EQ(saltCharValue(c), value) << c;
    // Characters that fold together give the same hash as their alphabet twin.
    EXPECT_EQ(cryptHash("pw", ":a"), cryptHash("pw", "3a"));
    EXPECT_EQ(cryptHash("pw", "[a"), cryptHash("pw", "Ua"));
}

}  // namespace
