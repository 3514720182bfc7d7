// The platform's directory search and the single file operations, on a real temp tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/find.h"
#include "platform/confined.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::FindRecord;

// Runs a search to its end and joins the batches. Each call has to replace the content of batch,
// since a call that added to it would make earlier records appear twice here. The search must end
// with kErrorNoMoreFiles, which is also what findFirst gives when nothing matches, so a search
// that fails for another reason, such as a missing directory, cannot go through this helper.
std::vector<FindRecord> searchAll(const std::string& hostPath, std::size_t bufferSize = 16384, std::size_t maxCount = 1000,
                                  int* firstResult = nullptr, int* batches = nullptr,
                                  platform::FindDetail detail = platform::FindDetail::full) {
    platform::FindHandle handle;
    std::vector<FindRecord> batch, all;
    int rc = platform::findFirst(hostPath, handle, batch, bufferSize, maxCount, detail);
    if (firstResult) *firstResult = rc;
    int count = 0;
    while (rc == 0) {
        ++count;
        all.insert(all.end(), batch.begin(), batch.end());
        rc = platform::findNext(handle, batch, bufferSize, maxCount);
    }
    EXPECT_EQ(rc, platform::kErrorNoMoreFiles);
    if (batches) *batches = count;
    return all;
}

// A set drops duplicates, so comparing its size with the number of records shows whether a name
// came twice.
std::set<std::string> namesOf(const std::vector<FindRecord>& records) {
    std::set<std::string> names;
    for (const auto& r : records) names.insert(r.name);
    return names;
}

// The pointer leads into the vector and is valid only while that vector is unchanged. It is null
// for an absent name, so callers compare the name sets before they dereference it.
const FindRecord* named(const std::vector<FindRecord>& records, const std::string& name) {
    auto it = std::find_if(records.begin(), records.end(), [&](const FindRecord& r) { return r.name == name; });
    return it == records.end() ? nullptr : &*it;
}

TEST(Wildcard, StarAndQuestionMarkCaseSensitive) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},           {"*", ".hidden", true},     {"?", "", false},         {"?", "a", true},
        {"*.txt", "a.txt", true},  {"*.txt", "a.TXT", false},  {"*.txt", ".txt", true},  {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc Z", false}, {"a?c", "abc", true},     {"a?c", "ac", false},     {"**a**", "bab", true},
        {"*a", "aaaaab", false},   {"abc", "abc", true},       {"abc", "abcd", false},   {"*x*", "xx", true},
    };
    // The pattern has to cover the whole name: "a*b*c" fails on "aXbYc Z" because text follows the
    // last c. A leading dot is an ordinary character, so "*" also finds ".hidden".
    for (const auto& c : cases) EXPECT_EQ(platform::matchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Wildcard, LongRunsOfStarsAndQuestionMarksStayFast) {
    // An exponential matcher would not come back from these.
    std::string pattern;
    for (int i = 0; i < 120; ++i) pattern += "*?";
    pattern += "x";
    const std::string name(255, 'a');
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(platform::matchWildcard(pattern, name));
    // The pattern needs at least 120 characters and then an x. This name has 254 and the x, so it
    // matches, while the name of 255 a's fails only after the stars have had every chance to
    // stretch.
    EXPECT_TRUE(platform::matchWildcard(pattern, std::string(254, 'a') + "x"));
}

class FindTree : public ::testing::Test {
protected:
    // Runs anew for each test, so a test may change the tree freely. The upper-case B.txt serves
    // the letter-case checks, and the two links separate a target that exists from one that does
    // not.
    void SetUp() override {
        root = dir.file("tree");
        fs::create_directories(root + "/sub");
        test::writeBytes(root + "/a.txt", "12345");
        test::writeBytes(root + "/B.txt", "");
        test::writeBytes(root + "/.hidden", "x");
        fs::create_symlink("a.txt", root + "/link");
        fs::create_symlink("missing", root + "/dangling");
    }
    test::TempDir dir;
    std::string root;
};

TEST_F(FindTree, StarFindsEveryEntryWithItsAttributes) {
    const auto records = searchAll(root + "/*");
    // The six entries made by SetUp come with "." and "..", so a caller that wants only real
    // entries has to skip those two.
    EXPECT_EQ(namesOf(records), (std::set<std::string>{".", "..", ".hidden", "B.txt", "a.txt", "dangling", "link", "sub"}));
    EXPECT_EQ(named(records, "sub")->attributes, platform::kAttrDirectory);
    EXPECT_EQ(named(records, "a.txt")->attributes, platform::kAttrArchive);
    EXPECT_EQ(named(records, "a.txt")->size, 5u);
    EXPECT_EQ(named(records, ".hidden")->attributes, platform::kAttrArchive | platform::kAttrHidden);
    EXPECT_EQ(named(records, "link")->size, 5u);  // what it points to
    // There is no target to take attributes from, yet the entry is still listed.
    EXPECT_EQ(named(records, "dangling")->attributes, 0u);
    EXPECT_TRUE(named(records, "link")->symbolicLink && named(records, "dangling")->symbolicLink);
    EXPECT_FALSE(named(records, "sub")->symbolicLink || named(records, "a.txt")->symbolicLink);
}

TEST_F(FindTree, NamesAndKindsGiveTheSameNamesAndAttributesWithoutSizes) {
    platform::FindHandle handle;
    std::vector<FindRecord> records;
    // One call is enough here, since the eight entries fit both the buffer and the limit of 100.
    ASSERT_EQ(platform::findFirst(root + "/*", handle, records, 16384, 100, platform::FindDetail::namesAndKinds), 0);
    const auto full = searchAll(root + "/*");
    // Fatal on purpose: the lookups below dereference the result of named, which would be null for
    // a name missing from one of the lists.
    ASSERT_EQ(namesOf(records), namesOf(full));
    for (const auto& r : full) EXPECT_EQ(named(records, r.name)->attributes, r.attributes) << r.name;
    // The size stays 0 instead of 5, so a caller of this detail level must not take it for an
    // empty file.
    EXPECT_EQ(named(records, "a.txt")->size, 0u);
    EXPECT_EQ(named(records, "link")->size, 5u);  // a link is looked up: it may lead to a directory
    EXPECT_TRUE(named(records, "link")->symbolicLink);
}

TEST_F(FindTree, PatternsAreCaseSensitiveAndExactNamesAreLookedUp) {
    EXPECT_EQ(namesOf(searchAll(root + "/*.txt")), (std::set<std::string>{"B.txt", "a.txt"}));
    EXPECT_EQ(namesOf(searchAll(root + "/b*")), std::set<std::string>{});
    EXPECT_EQ(namesOf(searchAll(root + "/?.txt")), (std::set<std::string>{"B.txt", "a.txt"}));
    // A name without wildcards yields the directory itself and not its content.
    EXPECT_EQ(namesOf(searchAll(root + "/sub")), std::set<std::string>{"sub"});

    platform::FindHandle handle;
    std::vector<FindRecord> records;
    // The codes tell the cases apart: no match in a directory that exists, a directory part that
    // is missing or is a file, and a path that ends in a slash and so names nothing to look for.
    EXPECT_EQ(platform::findFirst(root + "/nothing", handle, records, 16384, 10), platform::kErrorNoMoreFiles);
    EXPECT_EQ(platform::findFirst(root + "/x*", handle, records, 16384, 10), platform::kErrorNoMoreFiles);
    EXPECT_EQ(platform::findFirst(root + "/missing/*", handle, records, 16384, 10), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::findFirst(root + "/a.txt/*", handle, records, 16384, 10), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::findFirst(root + "/", handle, records, 16384, 10), platform::kErrorFileNotFound);
    // After a failure neither records nor an open search may be left over.
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(handle);
}

TEST_F(FindTree, SmallBuffersDeliverEveryMatchOnceInSeveralBatches) {
    for (int i = 0; i < 300; ++i) test::writeBytes(root + "/sub/f" + std::to_string(i), "");
    int batches = 0;
    const auto records = searchAll(root + "/sub/f*", 200, 1000, nullptr, &batches);
    EXPECT_EQ(records.size(), 300u);
    EXPECT_EQ(namesOf(records).size(), 300u);
    // More than 30 batches for 300 names means fewer than ten in each on average, so the search
    // really had to resume many times.
    EXPECT_GT(batches, 30);
    // Here the count is the limit and not the buffer: 42 batches of 7 give 294, so at least 43 are
    // needed.
    EXPECT_EQ(searchAll(root + "/sub/f*", 16384, 7, nullptr, &batches).size(), 300u);
    EXPECT_GE(batches, 43);
}

// A directory this big is read by two threads: a helper reads the directory ahead, and a big
// batch has its statuses read in two halves. Every entry must come once, and every record
// must still carry its own entry's kind, size and time, whichever thread read it.
TEST_F(FindTree, BigBatchesGiveEveryRecordItsOwnStatus) {
    const std::string big = root + "/big";
    fs::create_directories(big);
    // The start lies 400 days back, and the last file is about 50 hours later, so every time is in
    // the past. Each file gets its own minute, which exposes a status put into the wrong record
    // even where sizes repeat.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // Long names: the directory takes several full reads.
    const std::string front = "e" + std::string(60, '_');
    const auto name = [&](int i) { return front + std::to_string(i); };
    for (int i = 0; i < 3000; ++i) {
        const std::string path = big + "/" + name(i);
        if (i % 10 == 0) {
            fs::create_directories(path);
        } else if (i % 10 == 5) {
            // The link leads to the entry made just before it, which is a plain file because its
            // number ends in 4. The target is a bare name, resolved in the link's own directory.
            fs::create_symlink(name(i - 1), path);
        } else {
            test::writeBytes(path, std::string(static_cast<std::size_t>(i % 300), 'x'));
            fs::last_write_time(path, base + std::chrono::minutes(i));
        }
    }
    int batches = 0;
    const auto records = searchAll(big + "/e*", 16384, 100000, nullptr, &batches);
    ASSERT_EQ(records.size(), 3000u);
    EXPECT_EQ(namesOf(records).size(), 3000u);
    // The count limit is far above 3000, so it is the buffer size that splits the result.
    EXPECT_GE(batches, 2);
    const auto namesOnly = searchAll(big + "/e*", 16384, 100000, nullptr, nullptr, platform::FindDetail::namesAndKinds);
    EXPECT_EQ(namesOf(namesOnly), namesOf(records));
    const auto seconds = [](fs::file_time_type t) {
        // The file clock may count from another epoch than the system clock, so the time is
        // converted before the seconds are taken. The cast drops the fraction, which the record
        // does not hold either.
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
    };
    for (const auto& r : records) {
        // The number in the name gives the expected values, so the check does not depend on the
        // order of delivery. Entry 1235 is a link to 1234: its size must be 1234 % 300 = 34, and
        // its time is that of minute 1234.
        const int i = std::stoi(r.name.substr(front.size()));
        const int file = i % 10 == 5 ? i - 1 : i;  // a link shows what it points to
        EXPECT_EQ(r.symbolicLink, i % 10 == 5) << r.name;
        if (i % 10 == 0) {
            EXPECT_EQ(r.attributes, platform::kAttrDirectory) << r.name;
            // Directories were given no size or time of their own, so there is nothing more to
            // compare.
            continue;
        }
        EXPECT_EQ(r.attributes, platform::kAttrArchive) << r.name;
        EXPECT_EQ(r.size, static_cast<std::uint64_t>(file % 300)) << r.name;
        EXPECT_EQ(r.modifiedSeconds, seconds(base + std::chrono::minutes(file))) << r.name;
        // The local time of each entry, though hundreds of minutes come interleaved.
        const std::time_t when = static_cast<std::time_t>(r.modifiedSeconds);
        std::tm local{};
        ASSERT_TRUE(::localtime_r(&when, &local));
        // The tm structure counts years from 1900 and months from 0, while the record holds the
        // calendar numbers. Seconds are left out.
        EXPECT_EQ((std::array<int, 5>{r.lastWrite.year, r.lastWrite.month, r.lastWrite.day, r.lastWrite.hour,
                                      r.lastWrite.minute}),
                  (std::array<int, 5>{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min}))
            << r.name;
    }
}

TEST_F(FindTree, TimesBefore1980ReadAsTheFirstDayOf1980) {
    using namespace std::chrono;
    const auto file = root + "/a.txt";
    // The date is replaced by a fixed one and not shifted, so the fields read midnight of 1
    // January in any time zone.
    fs::last_write_time(file, file_clock::from_sys(sys_seconds{sys_days{1975y / 6 / 1}}));
    auto records = searchAll(file);
    ASSERT_EQ(records.size(), 1u);
    const auto& t = records[0].lastWrite;
    EXPECT_EQ(std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second),
              std::make_tuple(1980, 1, 1, 0, 0, 0));

    // Noon in the middle of a month keeps year and month the same in every time zone. The odd
    // second would show a time rounded to steps of two, as 56 or 58.
    fs::last_write_time(file, file_clock::from_sys(sys_days{2001y / 7 / 15} + hours{12} + seconds{57}));
    FindRecord info;
    ASSERT_EQ(platform::queryPathInfo(file, info), 0);
    EXPECT_EQ(info.lastWrite.year, 2001);
    EXPECT_EQ(info.lastWrite.month, 7);
    EXPECT_EQ(info.lastWrite.second, 57);  // kept as the file system stores it
    EXPECT_EQ(info.name, "a.txt");
}

TEST_F(FindTree, FileOperations) {
    FindRecord info;
    EXPECT_EQ(platform::queryPathInfo(root + "/sub", info), 0);
    EXPECT_EQ(info.attributes, platform::kAttrDirectory);
    EXPECT_NE(platform::queryPathInfo(root + "/nothing", info), 0);

    // The operations of the confined layer on a held entry.
    auto held = [&](const std::string& relative) {
        platform::HeldEntry entry;
        // Holding succeeds for a name that does not exist yet, such as "new", and for one already
        // removed, so the failures expected below come from the operations themselves. The check
        // is not fatal because a lambda that returns a value cannot use ASSERT.
        EXPECT_EQ(platform::holdEntry({root, relative}, entry), 0) << relative;
        return entry;
    };
    EXPECT_EQ(platform::makeDirectory(held("new")), 0);
    // The name is taken by now, and an existing directory counts as a failure and not as success.
    EXPECT_NE(platform::makeDirectory(held("new")), 0);
    EXPECT_NE(platform::removeFile(held("new")), 0);  // directories are not files
    EXPECT_TRUE(fs::is_directory(root + "/new"));
    EXPECT_EQ(platform::removeDirectory(held("new")), 0);

    // A move never replaces what is there.
    EXPECT_NE(platform::moveEntry(held("B.txt"), held("a.txt")), 0);
    // The refused move must leave the content of the destination as it was.
    EXPECT_EQ(test::readBytes(root + "/a.txt"), "12345");
    EXPECT_EQ(platform::moveEntry(held("a.txt"), held("sub/moved")), 0);
    EXPECT_EQ(test::readBytes(root + "/sub/moved"), "12345");
    // By now a.txt has moved away and the link leads nowhere, yet it can still be removed.
    EXPECT_EQ(platform::removeFile(held("link")), 0);  // the link, not what it points to
    EXPECT_TRUE(fs::exists(root + "/sub/moved"));
    EXPECT_EQ(platform::removeFile(held("sub/moved")), 0);
    // Removing a file that is already gone is reported as an error.
    EXPECT_NE(platform::removeFile(held("sub/moved")), 0);
}

}  // namespace
}  // namespace velmora
