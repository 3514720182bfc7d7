#include "common/crypt.h"

#include <gtest/gtest.h>

namespace {

using velmora::cryptHash;
using velmora::passwordSalt;
using velmora::saltCharValue;

TEST(CryptHash, KnownHashesUnderTheFixedSalt) {
    const std::pair<const char*, const char*> cases[] = {
        {"secret", "1e2t/54SMHA"},      {"password", "hiaPBQ9CMCI"}, {"", "sIFjBnONSbU"},
        {"abcdefgh", "AZwH3gOXDvc"},    {"abcdefghXYZ", "AZwH3gOXDvc"}, {"sesame", "SKuAlnhh/hs"},
    };
    for (const auto& [password, hash] : cases) EXPECT_EQ(cryptHash(password, passwordSalt), hash) << password;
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
