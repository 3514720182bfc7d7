// Loading, counting, limits and slots of the user table.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "common/crypt.h"
#include "daemon/users/check_password.h"
#include "user_fixture.h"

namespace velmora {
namespace {

// Drives the user table through its public calls: addUser writes an entry to the test's own
// profile, findUser loads it or shares the loaded one and returns its slot, the accessors read
// that slot, and releaseUser gives the hold back. The table is shared by the whole process, so a
// test has to release each hold it took, or TearDown finds the count and capacity above zero. A
// findUser that ends in kNoUser or kLoginLimitReached takes no hold. The last test runs the same
// calls from many threads at once.
class UserTableTest : public test::UserProfileTest {};

// Takes a signed long so that a test can also store a negative limit. The password is "secret",
// stored as its hash.
UserProfileEntry limited(long users) {
    UserProfileEntry entry;
    entry.password = cryptHash("secret", passwordSalt);
    entry.users = users;
    return entry;
}

TEST_F(UserTableTest, LoadsEveryFieldOfTheProfileEntry) {
    UserProfileEntry entry;
    // Each key gets a value of its own, so two keys mixed up while loading would show in the
    // checks below.
    entry.password = "abcdefghijk";
    entry.users = 4;
    entry.loginMessage = "c:/msg/Welcome.txt";
    entry.root = "/c/FTP";
    entry.read = "/C/Ftp/Pub:/c/ftp/other:";
    entry.readDenied = ":";
    entry.write = "/c/ftp/in";
    entry.writeDenied = "/c/ftp/in/x";
    entry.upload = "/c/ftp/up";
    entry.uploadDenied = "/c/ftp/up/y";
    addUser("Alice", entry);

    const std::int32_t slot = findUser("Alice");
    // The table starts empty and the lowest free slot is taken, so the first user gets slot 0.
    ASSERT_EQ(slot, 0);
    const UserEntry* loaded = userEntry(slot);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name, "Alice");
    EXPECT_EQ(loaded->password, std::optional<std::string>("abcdefghijk"));
    EXPECT_EQ(passwordKind(slot), PasswordKind::required);
    EXPECT_EQ(userLoginMessage(slot), std::optional<std::string>("c:/msg/Welcome.txt"));
    EXPECT_EQ(userMaxLogins(slot), 4u);
    // findUser itself counts as a login: one call has been made, so the count is 1.
    EXPECT_EQ(userLoginCount(slot), 1u);
    EXPECT_EQ(userRootDir(slot), "/c/FTP");  // the root keeps its case: host names have one
    EXPECT_EQ(loaded->readDirs, (DirList {"/C/Ftp/Pub", "/c/ftp/other", ""}));  // as written
    EXPECT_EQ(loaded->noReadDirs, (DirList {"", ""}));
    EXPECT_EQ(loaded->writeDirs, (DirList {"/c/ftp/in"}));
    EXPECT_EQ(loaded->noWriteDirs, (DirList {"/c/ftp/in/x"}));
    EXPECT_EQ(loaded->uploadDirs, (DirList {"/c/ftp/up"}));
    EXPECT_EQ(loaded->noUploadDirs, (DirList {"/c/ftp/up/y"}));
    releaseUser(slot);
}

// Every accessor must take kNoUser without a slot behind it. The password kind is then `required`,
// not `none`, so an unknown user never looks like one who may enter without a password.
TEST_F(UserTableTest, AccessorsAnswerForNoUser) {
    EXPECT_EQ(passwordKind(kNoUser), PasswordKind::required);
    EXPECT_EQ(userName(kNoUser), "USER_UNKNOWN");
    EXPECT_EQ(userRootDir(kNoUser), "");
    EXPECT_EQ(userLoginMessage(kNoUser), std::nullopt);
    EXPECT_EQ(userMaxLogins(kNoUser), 0u);
    EXPECT_EQ(userLoginCount(kNoUser), 0u);
    releaseUser(kNoUser);  // ignored
}

TEST_F(UserTableTest, PasswordKindsAndDefaults) {
    addUser("open", test::openUser());  // no "pass", "users" or "lm"; "rt" empty
    UserProfileEntry guest;
    guest.password = "eml";
    addUser("anonymous", guest);
    UserProfileEntry notGuest;
    // Only the exact lower-case "eml" means guest; this spelling is an ordinary password text, so
    // the kind is `required`.
    notGuest.password = "EML";  // a hash text, too short to match anything
    addUser("shouty", notGuest);

    const std::int32_t open = findUser("open");
    const std::int32_t anon = findUser("anonymous");
    const std::int32_t shouty = findUser("shouty");
    EXPECT_EQ(passwordKind(open), PasswordKind::none);
    EXPECT_EQ(passwordKind(anon), PasswordKind::guest);
    EXPECT_EQ(passwordKind(shouty), PasswordKind::required);
    EXPECT_EQ(userRootDir(open), "");
    EXPECT_EQ(userLoginMessage(open), std::nullopt);
    EXPECT_EQ(userMaxLogins(open), 0u);
    EXPECT_TRUE(userEntry(open)->readDirs.empty());
    for (std::int32_t slot : {open, anon, shouty}) releaseUser(slot);
}

TEST_F(UserTableTest, FtpStandsForAnonymousAndSharesItsCount) {
    UserProfileEntry guest;
    guest.password = "eml";
    addUser("anonymous", guest);
    // "FTP" gets an entry of its own, to show that the upper-case name reaches that entry and not
    // the one for "anonymous".
    addUser("FTP", test::openUser());

    const std::int32_t first = findUser("ftp");
    const std::int32_t second = findUser("anonymous");
    ASSERT_GE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(userName(first), "anonymous");
    EXPECT_EQ(userLoginCount(first), 2u);
    // Only the exact lower-case word is mapped.
    const std::int32_t upper = findUser("FTP");
    EXPECT_NE(upper, first);
    EXPECT_EQ(userName(upper), "FTP");
    // Names are compared with their case: "Anonymous" has no entry and is not taken for
    // "anonymous".
    EXPECT_EQ(findUser("Anonymous"), kNoUser);
    // `first` and `second` are the same slot, yet it is released twice, once for each findUser
    // that returned it.
    for (std::int32_t slot : {first, second, upper}) releaseUser(slot);
}

TEST_F(UserTableTest, UnknownAndOverlongNamesLeaveTheTableUnchanged) {
    const std::string nineteen(kMaxUserNameLength + 1, 'n');
    const std::string eighteen(kMaxUserNameLength, 'n');
    addUser(nineteen, test::openUser());  // could not be a profile application of its own
    addUser(eighteen, test::openUser());
    EXPECT_EQ(findUser("nobody"), kNoUser);
    // The entry was saved under this name, but a name one character over the limit is still not
    // found.
    EXPECT_EQ(findUser(nineteen), kNoUser);
    EXPECT_EQ(findUser(""), kNoUser);
    // Checked before the lookup that succeeds: the failed ones must not leave a slot in use, which
    // is also why the next user gets slot 0.
    EXPECT_EQ(userTable().count, 0u);
    const std::int32_t slot = findUser(eighteen);
    EXPECT_EQ(slot, 0);
    releaseUser(slot);
}

// With a limit of 2, `a` and `b` fill the entry and a third login is refused. Releasing one makes
// room for `c`, which gets the same slot because `b` still holds it. Only when `b` and `c` are
// both gone is the entry freed, and userEntry then gives null.
TEST_F(UserTableTest, LoginLimitCountsHoldersAndFreesAtTheLast) {
    addUser("pair", limited(2));
    const std::int32_t a = findUser("pair");
    const std::int32_t b = findUser("pair");
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(findUser("pair"), kLoginLimitReached);
    EXPECT_EQ(userLoginCount(a), 2u);  // -2 changes nothing
    releaseUser(a);
    const std::int32_t c = findUser("pair");
    EXPECT_EQ(c, a);
    releaseUser(b);
    releaseUser(c);
    EXPECT_EQ(userEntry(a), nullptr);

    // A negative limit is no effective limit; 0 is none.
    addUser("negative", limited(-1));
    addUser("zero", limited(0));
    // Twenty logins for each of the two users are held at the same time, so any small limit
    // applied by mistake would refuse one of them.
    std::vector<std::int32_t> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(findUser("negative"));
        held.push_back(findUser("zero"));
    }
    for (std::int32_t slot : held) EXPECT_GE(slot, 0);
    for (std::int32_t slot : held) releaseUser(slot);
}

TEST_F(UserTableTest, AFreedEntryIsReadAgainFromTheProfile) {
    addUser("bob", limited(0));
    const std::int32_t first = findUser("bob");
    EXPECT_TRUE(checkPassword(first, "secret").accepted);
    // This changes the profile only. The loaded entry stays as it is while `first` holds it, so
    // the old password is still accepted through `second`; after both releases the next findUser
    // reads the new hash.
    ASSERT_EQ(changeUserPassword(settingsToFill().iniPath, "bob", cryptHash("changed", passwordSalt)),
              ProfileResult::ok);
    const std::int32_t second = findUser("bob");  // still the loaded entry: no change seen
    EXPECT_TRUE(checkPassword(second, "secret").accepted);
    releaseUser(first);
    releaseUser(second);
    const std::int32_t third = findUser("bob");
    EXPECT_FALSE(checkPassword(third, "secret").accepted);
    EXPECT_TRUE(checkPassword(third, "changed").accepted);
    releaseUser(third);
}

TEST_F(UserTableTest, SlotsAreReusedLowestFirstAndStorageGrowsInBlocksOfEight) {
    std::vector<std::int32_t> slots;
    for (int i = 0; i < 10; ++i) addUser("u" + std::to_string(i), test::openUser());
    for (int i = 0; i < 3; ++i) slots.push_back(findUser("u" + std::to_string(i)));
    EXPECT_EQ(slots, (std::vector<std::int32_t> {0, 1, 2}));
    EXPECT_EQ(userTableCapacity(), 8u);
    releaseUser(slots[1]);
    // The count is the highest slot in use plus one, not the number of users: slot 1 is free, but
    // slot 2 is still held, so it stays 3.
    EXPECT_EQ(userTable().count, 3u);
    slots[1] = findUser("u3");
    EXPECT_EQ(slots[1], 1);

    // Six more users, u4 to u9, take slots 3 to 8. Slot 8 does not fit into the first block of
    // eight, so the capacity goes to 16.
    for (int i = 4; i < 10; ++i) slots.push_back(findUser("u" + std::to_string(i)));
    EXPECT_EQ(slots.back(), 8);  // the ninth user
    EXPECT_EQ(userTable().count, 9u);
    EXPECT_EQ(userTableCapacity(), 16u);
    // Taken while the capacity is 16 and compared after it has shrunk to 8, so it covers a change
    // of the storage under a held entry.
    const UserEntry* kept = userEntry(slots[2]);

    releaseUser(slots.back());  // highest in use is now 7
    // After this, slots[i] holds slot i for 0 to 7, which the releases by index below rely on.
    slots.pop_back();
    EXPECT_EQ(userTable().count, 8u);
    EXPECT_EQ(userTableCapacity(), 8u);
    EXPECT_EQ(userEntry(slots[2]), kept);  // entries never move

    // Freeing below the top keeps count; freeing the top drops it past every free slot.
    releaseUser(slots[6]);  // slot 6
    EXPECT_EQ(userTable().count, 8u);
    releaseUser(slots[7]);  // slot 7
    EXPECT_EQ(userTable().count, 6u);
    for (std::size_t i = 0; i < 6; ++i) releaseUser(slots[i]);
    EXPECT_EQ(userTable().count, 0u);
    EXPECT_EQ(userTableCapacity(), 0u);
}

// The text is cut at each colon and the letters keep their case, so n colons give n + 1 texts,
// empty ones included: "/a::/b" has two colons and gives three. The wholly empty text is the
// exception and gives no entry at all.
TEST_F(UserTableTest, SplitDirListLowerCasesAndKeepsEmptyTexts) {
    EXPECT_EQ(splitDirList(""), DirList {});
    EXPECT_EQ(splitDirList("/C/Ftp/Pub:/c/ftp/x"), (DirList {"/C/Ftp/Pub", "/c/ftp/x"}));
    EXPECT_EQ(splitDirList(":"), (DirList {"", ""}));
    EXPECT_EQ(splitDirList("/a:"), (DirList {"/a", ""}));
    EXPECT_EQ(splitDirList("/a::/b"), (DirList {"/a", "", "/b"}));
    // A byte outside ASCII comes through unchanged, and so does the capital letter after it.
    EXPECT_EQ(splitDirList("/\xC4/X"), (DirList {"/\xC4/X"}));
}

// Fifty connection threads log the same limited user in and out at once, while others
// load and free their own users around it so the storage grows and shrinks under the
// readers. The limit must hold at every moment and the table must end empty.
TEST_F(UserTableTest, FiftyThreadsKeepCountsConsistent) {
    constexpr int kThreads = 50;
    constexpr int kRounds = 200;
    constexpr std::uint32_t kLimit = 5;
    addUser("shared", limited(kLimit));
    // Fifty threads share these twelve names by t % 12, so threads 0, 12, 24, 36 and 48 all use
    // "own0". These users have no login limit, so a failed lookup of one is a fault and not a
    // refusal.
    for (int i = 0; i < 12; ++i) addUser("own" + std::to_string(i), test::openUser());

    std::atomic<int> holders {0};
    std::atomic<int> worstHolders {0};
    std::atomic<int> refused {0};
    std::atomic<int> faults {0};
    // In the first round every thread holds what it got until all have tried once, so the
    // limit is reached however the scheduler runs the threads on a busy machine.
    std::latch firstRoundTried(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "own" + std::to_string(t % 12);
            for (int round = 0; round < kRounds; ++round) {
                const std::int32_t mine = findUser(own);
                const std::int32_t slot = findUser("shared");
                // Reached before the result is looked at, so refused threads arrive too; otherwise
                // the latch would never open. With nobody releasing before that, 5 threads hold
                // "shared" and the other 45 are refused in this round.
                if (round == 0) firstRoundTried.arrive_and_wait();
                if (slot == kLoginLimitReached) {
                    ++refused;
                } else if (slot < 0) {
                    ++faults;
                } else {
                    // Raised after findUser and lowered before releaseUser, so `holders` never
                    // exceeds the real number of holds. Lowering it after the release would let
                    // another thread log in first and show a sixth holder that never was.
                    const int now = ++holders;
                    int worst = worstHolders.load();
                    // Raises the maximum without a lock. A failed exchange reloads `worst`, so the
                    // loop ends once this thread has stored its value or another has stored one at
                    // least as high.
                    while (now > worst && !worstHolders.compare_exchange_weak(worst, now)) {}
                    if (userName(slot) != "shared" || userLoginCount(slot) > kLimit) ++faults;
                    --holders;
                    releaseUser(slot);
                }
                // This entry has been held through the whole round, so its name must still read
                // correctly although other threads may have resized the storage meanwhile.
                if (mine < 0 || userName(mine) != own) ++faults;
                releaseUser(mine);
            }
        });
    }
    // The threads use the counters and the latch by reference, so they must be joined before those
    // are read for the verdict or go out of scope.
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_LE(worstHolders.load(), static_cast<int>(kLimit));
    EXPECT_GT(refused.load(), 0) << "the limit was never reached: the test did not contend";
    EXPECT_EQ(userTable().count, 0u);
}

}  // namespace
}  // namespace velmora
