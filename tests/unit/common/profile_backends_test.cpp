// The profile store's semantics, run alike on an SQLite file and on a PostgreSQL database.
// The PostgreSQL runs need VELMORA_TEST_PG_URI; tests/e2e/test_profile_postgres.py starts a
// throw-away cluster and runs them against it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "common/profile.h"
#include "common/profile_copy.h"
#include "platform/profile_store.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using platform::openProfile;

class ProfileBackend : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "sqlite") {
            path_ = dir_.file("p.ini");
            return;
        }
        const char* uri = std::getenv("VELMORA_TEST_PG_URI");
        if (!uri || !*uri)
            GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set (e2e/test_profile_postgres.py sets it for a throw-away cluster)";
        path_ = uri;
        auto profile = openProfile(path_);
        ASSERT_TRUE(profile) << "cannot reach " << path_;
        for (const auto& app : platform::profileApplications(*profile))
            ASSERT_TRUE(platform::profileDeleteApplication(*profile, app));
    }

    test::TempDir dir_;
    std::string path_;
};

TEST_P(ProfileBackend, ApplicationExistsExactlyWhileItHasAKey) {
    auto profile = openProfile(path_);
    ASSERT_TRUE(profile);
    EXPECT_FALSE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_FALSE(platform::profileQueryString(*profile, "Ua", "pass"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "pass", std::string("h")));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "rd", std::string("/c")));
    EXPECT_TRUE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "pass", std::nullopt));
    EXPECT_TRUE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ua", "rd", std::nullopt));
    EXPECT_FALSE(platform::profileHasApplication(*profile, "Ua"));
    EXPECT_TRUE(platform::profileWriteString(*profile, "Ub", "rt", std::string()));
    EXPECT_EQ(platform::profileQueryString(*profile, "Ub", "rt"), std::string());
    EXPECT_TRUE(platform::profileDeleteApplication(*profile, "Ub"));
    EXPECT_TRUE(platform::profileApplications(*profile).empty());
    EXPECT_FALSE(platform::profileFailed(*profile));
}

TEST_P(ProfileBackend, OrderIsFirstWriteOrderAcrossRewritesAndReopening) {
    {
        auto profile = openProfile(path_);
        for (const char* app : {"Uzed", "velmorad", "Uamy", "Umid"})
            platform::profileWriteString(*profile, app, "k", std::string("1"));
        platform::profileWriteString(*profile, "Uzed", "k", std::string("2"));
        platform::profileWriteString(*profile, "Uzed", "other", std::string("3"));
    }
    auto profile = openProfile(path_);
    EXPECT_EQ(platform::profileApplications(*profile), (std::vector<std::string>{"Uzed", "velmorad", "Uamy", "Umid"}));
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(platform::profileApplicationValues(*profile, "Uzed"), (Values{{"k", "2"}, {"other", "3"}}));
    EXPECT_EQ(platform::profileApplicationValues(*profile, "Unone"), Values{});
    EXPECT_EQ(listUsers(path_), (std::vector<std::string>{"zed", "amy", "mid"}));
}

TEST_P(ProfileBackend, ValuesAreCutOnReadingButKeptWhole) {
    auto profile = openProfile(path_);
    for (std::size_t length : {4095u, 4096u, 10000u}) {
        platform::profileWriteString(*profile, "Ux", "rd", std::string(length, 'a'));
        EXPECT_EQ(platform::profileQueryString(*profile, "Ux", "rd")->size(), std::min<std::size_t>(length, 4095));
        EXPECT_EQ(platform::profileApplicationValues(*profile, "Ux")->at(0).second.size(),
                  std::min<std::size_t>(length, 4095));
        EXPECT_EQ(platform::profileRows(*profile)->at(0)[2].size(), length);
    }
}

TEST_P(ProfileBackend, EveryByteButZeroComesBackExactly) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    const std::string name = "U\xe9l\xe8ve";  // Latin-1, not valid UTF-8
    {
        auto profile = openProfile(path_);
        ASSERT_TRUE(platform::profileWriteString(*profile, name, "rd", all));
        ASSERT_TRUE(platform::profileWriteString(*profile, name, "it's; DROP TABLE profile; --", std::string("'")));
    }
    auto profile = openProfile(path_);
    EXPECT_EQ(platform::profileQueryString(*profile, name, "rd"), all);
    EXPECT_EQ(platform::profileQueryString(*profile, name, "it's; DROP TABLE profile; --"), "'");
    EXPECT_EQ(platform::profileApplications(*profile), std::vector<std::string>{name});
}

TEST_P(ProfileBackend, UserEntriesAndPasswordChanges) {
    ASSERT_TRUE(saveUserEntry(path_, "bob", {.password = std::string("oldhash0000"), .users = 3, .root = "/srv",
                                             .read = "/srv/pub"}));
    UserProfileEntry entry;
    ASSERT_EQ(loadUserEntry(path_, "bob", entry), ProfileResult::ok);
    EXPECT_EQ(entry.password, "oldhash0000");
    EXPECT_EQ(entry.users, 3);
    EXPECT_EQ(entry.read, "/srv/pub");
    EXPECT_EQ(loadUserEntry(path_, "nobody", entry), ProfileResult::noSuchUser);
    EXPECT_EQ(changeUserPassword(path_, "bob", "newhash1111"), ProfileResult::ok);
    EXPECT_EQ(changeUserPassword(path_, "nobody", "newhash1111"), ProfileResult::noSuchUser);
    EXPECT_EQ(readUserEntry(path_, "bob")->password, "newhash1111");
    // The upgrade's compare-and-swap: only from the value it expects, only once.
    EXPECT_FALSE(replaceUserPassword(path_, "bob", "oldhash0000", "$y$upgraded"));
    EXPECT_TRUE(replaceUserPassword(path_, "bob", "newhash1111", "$y$upgraded"));
    EXPECT_FALSE(replaceUserPassword(path_, "bob", "newhash1111", "$y$again"));
    EXPECT_FALSE(replaceUserPassword(path_, "nobody", "", "$y$x"));
    EXPECT_EQ(readUserEntry(path_, "bob")->password, "$y$upgraded");
    EXPECT_FALSE(userExists(path_, "nobody"));
    // The profile-wide choice of hash: absent means yescrypt.
    EXPECT_EQ(readHashChoice(path_), HashChoice::yescrypt);
    ASSERT_TRUE(writeHashChoice(path_, HashChoice::des));
    EXPECT_EQ(readHashChoice(path_), HashChoice::des);
    EXPECT_EQ(hashForProfile(path_, "secret"), cryptHash("secret", passwordSalt));
}

// A save lands only on the user as it was read; the comparison and the write are one
// transaction, so of several saves from the same reading exactly one lands.
TEST_P(ProfileBackend, CheckedSavesNeverOverwriteAChangeUnseen) {
    ASSERT_TRUE(saveUserEntry(path_, "bob", {.password = std::string("h1"), .users = 3, .read = "/c/a"}));
    const StoredUser read = readStoredUser(path_, "bob").value_or(StoredUser());
    ASSERT_EQ(read.size(), 3u);

    // Another program changes the user: the save finds it changed and writes nothing.
    ASSERT_TRUE(saveUserEntry(path_, "bob", {.password = std::string("h1"), .users = 9, .read = "/c/a"}));
    CheckedChange change = saveUserEntryIfUnchanged(path_, "bob", {.password = std::string("h2")}, read);
    EXPECT_EQ(change.result, CheckedResult::changed);
    EXPECT_EQ(changedKeys(read, change.now), std::vector<std::string>{"users"});
    EXPECT_EQ(readUserEntry(path_, "bob")->users, 9);
    EXPECT_EQ(deleteUserIfUnchanged(path_, "bob", read).result, CheckedResult::changed);
    EXPECT_TRUE(userExists(path_, "bob"));
    // A new user's save expects no user of its name.
    EXPECT_EQ(saveUserEntryIfUnchanged(path_, "bob", {.users = 1}, {}).result, CheckedResult::changed);

    // From what is stored now it goes through, and a second save from the same reading does not.
    change = saveUserEntryIfUnchanged(path_, "bob", {.password = std::string("h2")}, change.now);
    EXPECT_EQ(change.result, CheckedResult::done);
    EXPECT_EQ(readUserEntry(path_, "bob")->password, std::string("h2"));
    EXPECT_EQ(readUserEntry(path_, "bob")->users, 0);

    const StoredUser now = readStoredUser(path_, "bob").value_or(StoredUser());
    ASSERT_TRUE(deleteUser(path_, "bob"));
    change = saveUserEntryIfUnchanged(path_, "bob", {.password = std::string("h3")}, now);
    EXPECT_EQ(change.result, CheckedResult::deleted);
    EXPECT_FALSE(userExists(path_, "bob"));
    EXPECT_EQ(saveUserEntryIfUnchanged(path_, "bob", {.password = std::string("h3")}, {}).result, CheckedResult::done);

    const StoredUser last = readStoredUser(path_, "bob").value_or(StoredUser());
    constexpr int kSavers = 6;
    std::vector<CheckedResult> results(kSavers);
    std::vector<std::thread> savers;
    for (int i = 0; i < kSavers; ++i)
        savers.emplace_back([&, i] { results[i] = saveUserEntryIfUnchanged(path_, "bob", {.users = i + 1}, last).result; });
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), CheckedResult::done), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), CheckedResult::changed), kSavers - 1);
}

TEST_P(ProfileBackend, CounterReadsLikeStrtolAndWrapsAt32Bits) {
    auto profile = openProfile(path_);
    EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "ulThreadNum"), 1u);  // absent counts as 0
    EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "ulThreadNum"), 2u);
    const struct {
        const char* stored;
        std::uint32_t next;
        const char* storedAfter;
    } cases[] = {
        {"41", 42, "42"},
        {"2147483647", 2147483648u, "-2147483648"},
        {"-1", 0, "0"},
        {"-2147483648", 2147483649u, "-2147483647"},
        {" 7abc", 8, "8"},
        {"abc", 1, "1"},
    };
    for (const auto& c : cases) {
        platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string(c.stored));
        EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "ulThreadNum"), c.next) << c.stored;
        EXPECT_EQ(platform::profileQueryString(*profile, "velmorad", "ulThreadNum"), c.storedAfter) << c.stored;
    }
    // A block of numbers at once: the caller owns 42..73.
    platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string("41"));
    EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "ulThreadNum", 32), 73u);
    EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "fresh", 32), 32u);
    platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string("-10"));
    EXPECT_EQ(platform::profileNextCount(*profile, "velmorad", "ulThreadNum", 32), 22u);  // wrapped past 0
}

// The quota counters: added to in one statement, read like strtoll, never below 0, and
// concurrent adders (threads here; nodes on a database) lose no change.
TEST_P(ProfileBackend, AddedCountsAddUpAndStayAtOrAbove0) {
    {
        auto profile = openProfile(path_);
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", 500), 500);  // absent is 0
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", -200), 300);
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", -1000), 0);
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "v:bytes", -5), 0);
        platform::profileWriteString(*profile, "velmorad.usage", "u:bytes", std::string(" 7abc"));
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", 3), 10);
        EXPECT_EQ(platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", 5000000000LL), 5000000010LL);
        EXPECT_EQ(platform::profileQueryString(*profile, "velmorad.usage", "u:bytes"), "5000000010");
        platform::profileWriteString(*profile, "velmorad.usage", "u:bytes", std::string("0"));
    }
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < kEach; ++i) {
                auto profile = openProfile(path_);
                if (profile) platform::profileAddCount(*profile, "velmorad.usage", "u:bytes", 3);
            }
        });
    for (auto& thread : threads) thread.join();
    auto profile = openProfile(path_);
    EXPECT_EQ(platform::profileQueryString(*profile, "velmorad.usage", "u:bytes"), std::to_string(3 * kThreads * kEach));
}

// The counter that nodes share. (A profile file's counter is kept by its one daemon in
// memory and written back at the end; writers of one file across processes queue behind
// SQLite's busy timeout, which is not made for a stream of increments.)
TEST(ProfileDatabaseShared, ConcurrentCountersNeverRepeatANumber) {
    const char* uri = std::getenv("VELMORA_TEST_PG_URI");
    if (!uri || !*uri)
        GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set (e2e/test_profile_postgres.py sets it for a throw-away cluster)";
    const std::string path_ = uri;
    {
        auto profile = openProfile(path_);
        ASSERT_TRUE(profile);
        platform::profileWriteString(*profile, "velmorad", "serial", std::nullopt);
    }
    // Threads share a process's pool; a forked child has its own connections, like a
    // second node.
    constexpr int kThreads = 12;  // more than a pool holds
    constexpr int kEach = 25;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto profile = openProfile(path_);
                const auto n = profile ? platform::profileNextCount(*profile, "velmorad", "serial") : std::nullopt;
                taken[t].push_back(n.value_or(0));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::uint32_t> mine;
    for (const auto& list : taken) mine.insert(mine.end(), list.begin(), list.end());
    if (child == 0) {
        const auto size = static_cast<ssize_t>(mine.size() * sizeof(std::uint32_t));
        _exit(write(pipeEnds[1], mine.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::vector<std::uint32_t> theirs(mine.size());
    std::size_t got = 0;
    const std::size_t want = theirs.size() * sizeof(std::uint32_t);
    while (got < want) {
        const ssize_t n = read(pipeEnds[0], reinterpret_cast<char*>(theirs.data()) + got, want - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, want);
    std::set<std::uint32_t> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(all.count(0), 0u) << "a count failed";
    EXPECT_EQ(all.size(), 2u * kThreads * kEach);
    EXPECT_EQ(*all.rbegin(), 2u * kThreads * kEach);
}

TEST_P(ProfileBackend, CopyToAFileAndBackIsByteExact) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    {
        auto profile = openProfile(path_);
        platform::profileWriteString(*profile, "Ubob", "pass", std::string("abcdefghijk"));
        platform::profileWriteString(*profile, "velmorad", "ulThreadNum", std::string("77"));
        platform::profileWriteString(*profile, "Uamy", "rd", std::string(10000, 'x'));
        platform::profileWriteString(*profile, "Ubob", "rd", all);
    }
    const std::string file = dir_.file("copy.ini");
    const std::string back = dir_.file("back.ini");
    CopyResult out = copyProfile(path_, file, false);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.rows, 4u);
    EXPECT_EQ(out.applications, 3u);
    CopyResult refused = copyProfile(path_, file, false);  // the target holds applications now
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("--replace"), std::string::npos) << refused.error;
    {
        auto profile = openProfile(file);
        platform::profileWriteString(*profile, "Ustale", "k", std::string("v"));
    }
    // Back into the store under test, replacing what it held: the stale application goes.
    ASSERT_TRUE(copyProfile(file, back, false).ok);
    const CopyResult replaced = copyProfile(path_, back, true);
    ASSERT_TRUE(replaced.ok) << replaced.error;
    auto original = openProfile(path_);
    auto copied = openProfile(back);
    EXPECT_EQ(platform::profileRows(*original), platform::profileRows(*copied));
    EXPECT_EQ(platform::profileApplications(*copied), (std::vector<std::string>{"Ubob", "velmorad", "Uamy"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ProfileBackend, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(ProfileDatabase, UnreachableServerOpensAsNothingWithTheReason) {
    // Nothing listens on port 1 of loopback: refused at once, no wait.
    const std::string uri = "postgresql://velmora@127.0.0.1:1/velmora";
    EXPECT_TRUE(platform::isSharedProfile(uri));
    EXPECT_TRUE(platform::isSharedProfile("postgres://h/db"));
    EXPECT_FALSE(platform::isSharedProfile("/srv/postgresql://x"));
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    EXPECT_FALSE(openProfile(uri, &failure));
    EXPECT_NE(failure.find("127.0.0.1"), std::string::npos) << failure;
    UserProfileEntry entry;
    std::string why;
    EXPECT_EQ(loadUserEntry(uri, "bob", entry, &why), ProfileResult::cannotOpen);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(changeUserPassword(uri, "bob", "x"), ProfileResult::cannotOpen);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ProfileDatabase, PasswordsInUrisAreNotShown) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://bob:s3cr@t@db.example:5432/velmora", "postgresql://bob:***@db.example:5432/velmora"},
        {"postgres://bob@db/velmora?password=s3cret&sslmode=require", "postgres://bob@db/velmora?password=***&sslmode=require"},
        {"postgresql://db/velmora", "postgresql://db/velmora"},
        {"/srv/ftp/velmorad.ini", "/srv/ftp/velmorad.ini"},
    };
    for (const auto& [path, shown] : cases) EXPECT_EQ(platform::profileDisplayName(path), shown);
}

}  // namespace
}  // namespace velmora
