// A profile of its own for tests of the user table, and a check that every test leaves the
// table as it found it: empty.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/profile.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"
#include "temp_dir.h"

namespace velmora::test {

class UserProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingsToFill().iniPath = dir.file("velmorad.ini");
    }
    void TearDown() override {
        EXPECT_EQ(userTable().count, 0u) << "a test left users loaded";
        EXPECT_EQ(userTableCapacity(), 0u);
    }

    void addUser(const std::string& name, const UserProfileEntry& entry) {
        ASSERT_TRUE(saveUserEntry(settingsToFill().iniPath, name, entry));
    }

    TempDir dir;
};

// A user without a password whose root is the whole machine: the profile keeps an entry
// only while it has a key, and "rt" is the one written even when empty.
inline UserProfileEntry openUser() {
    UserProfileEntry entry;
    entry.root = "/";
    return entry;
}

}  // namespace velmora::test
