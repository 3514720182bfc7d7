#include <gtest/gtest.h>

#include "daemon/settings/settings.h"
#include "daemon/users/login_guard.h"

namespace {

using namespace velmora;

class LoginGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ServerSettings& settings = settingsToFill();
        savedAfter_ = settings.banAfter;
        savedSeconds_ = settings.banSeconds;
        settings.banAfter = 3;
        settings.banSeconds = 600;
        resetLoginGuard();
    }
    void TearDown() override {
        settingsToFill().banAfter = savedAfter_;
        settingsToFill().banSeconds = savedSeconds_;
        resetLoginGuard();
    }

    // One failed password whose check began at `beganMs` and ended at `endedMs`; true when it
    // brought the ban.
    static bool fail(std::uint64_t beganMs, std::uint64_t endedMs) {
        EXPECT_EQ(beginLoginAttempt(kAddress, beganMs), LoginAttempt::check);
        return endLoginAttempt(kAddress, true, endedMs);
    }

    static constexpr const char* kAddress = "192.0.2.7";
    std::uint32_t savedAfter_ = 0;
    std::uint32_t savedSeconds_ = 0;
};

// Threads read the clock before they take the guard's lock; on a loaded machine one may come
// with a time earlier than a failure another thread has counted since. That must not read as
// the failures having expired.
TEST_F(LoginGuard, AClockReadBeforeALaterFailureForgetsNothing) {
    const std::uint64_t t = 5'000'000;
    EXPECT_FALSE(fail(t, t + 20));
    EXPECT_FALSE(fail(t + 10, t + 30));  // began before the last failure was counted
    EXPECT_EQ(loginDelayMs(kAddress, t + 5), kFirstDelayMs);
    EXPECT_TRUE(fail(t + 15, t + 25));   // the third failure bans, whatever its clock said
    EXPECT_TRUE(isBanned(kAddress, t + 26));
    EXPECT_EQ(beginLoginAttempt(kAddress, t + 27), LoginAttempt::banned);
}

// Failures are forgotten a ban time after the last one, and only then; a success in between
// forgets none of them.
TEST_F(LoginGuard, FailuresExpireOnlyAfterTheBanTime) {
    const std::uint64_t t = 5'000'000;
    EXPECT_FALSE(fail(t, t));
    EXPECT_FALSE(fail(t + 1, t + 1));
    ASSERT_EQ(beginLoginAttempt(kAddress, t + 2), LoginAttempt::check);
    EXPECT_FALSE(endLoginAttempt(kAddress, false, t + 2));
    EXPECT_GT(loginDelayMs(kAddress, t + 600'000), 0u);
    EXPECT_EQ(loginDelayMs(kAddress, t + 1 + 600'000), 0u);
    EXPECT_FALSE(fail(t + 600'001, t + 600'001));  // a fresh count: one failure is no ban
}

}  // namespace

// What the other nodes of a farm counted joins the node's own record: their failures bring
// the node's ban nearer (and its delay), and their ban holds here for as long as it has left.
TEST_F(LoginGuard, FailuresAndBansOfOtherNodesCountHere) {
    const std::uint64_t t = 5'000'000;
    EXPECT_FALSE(mergeSharedFailures(kAddress, 0, 0, 0, t));  // nothing on record: nothing kept
    EXPECT_FALSE(hasLoginRecord(kAddress, t));
    EXPECT_FALSE(fail(t, t));
    // The farm's count, two failures (this node's among them); the last one a second ago.
    EXPECT_FALSE(mergeSharedFailures(kAddress, 2, 1000, 0, t + 10));
    EXPECT_EQ(loginDelayMs(kAddress, t + 10), kFirstDelayMs);
    // A smaller, older count from a slower node takes nothing back.
    EXPECT_FALSE(mergeSharedFailures(kAddress, 1, 60'000, 0, t + 20));
    EXPECT_TRUE(fail(t + 30, t + 30));  // the third failure over the farm bans here

    resetLoginGuard();
    EXPECT_TRUE(mergeSharedFailures(kAddress, 0, 0, 5000, t));  // banned on another node
    EXPECT_FALSE(mergeSharedFailures(kAddress, 0, 0, 4000, t + 1000));  // the same ban, once
    EXPECT_EQ(beginLoginAttempt(kAddress, t + 4999), LoginAttempt::banned);
    EXPECT_FALSE(isBanned(kAddress, t + 5000));
}
