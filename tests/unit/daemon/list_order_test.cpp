// The order of a listing level: by name, time or size, either direction, equal keys in the
// reverse of the order the search delivered them.
#include <gtest/gtest.h>

#include <deque>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "daemon/transfer/listing.h"

namespace velmora {
namespace {

// Entries hold views of their names: the test's names live as long as the test program.
std::string_view keep(std::string name) {
    static std::deque<std::string> names;
    return names.emplace_back(std::move(name));
}

// The year counts from 1980, so the default 40 is 2020. Entries built from a name alone have equal
// sizes and times.
ListEntry entry(std::string name, std::uint64_t size = 0, std::uint16_t year = 40, std::uint8_t month = 1,
                std::uint8_t day = 1, std::uint8_t hour = 0, std::uint8_t minute = 0) {
    ListEntry e;
    e.name = keep(std::move(name));
    e.size = size;
    e.year = year;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    return e;
}

// Takes a direction of +1 or -1 and runs the steps of a listing level: inserts in arrival order,
// orderEntries once after the last insert, then reads through orderedEntry. The names are copied
// out, so the result does not depend on the list.
std::vector<std::string> namesAfter(InsertOperation insert, int direction, const std::vector<ListEntry>& arrival) {
    EntryList list;
    for (const auto& e : arrival) insert(list, e, direction);
    std::vector<std::string> names;
    orderEntries(list);
    for (std::size_t i = 0; i < list.count; ++i) names.emplace_back(orderedEntry(list, i).name);
    return names;
}

using Names = std::vector<std::string>;

TEST(ListOrder, ByNameComparesUnsignedBytesAndShorterPrefixFirst) {
    // As unsigned bytes, the blank is 0x20, B 0x42, a 0x61 and \xE4 the largest at 228; as a
    // signed char it would be -28 and come first. The r after the escape is no hex digit, so the
    // escape ends there.
    const std::vector<ListEntry> arrival = {entry("b"), entry("\xE4rger"), entry("a"), entry("ab"), entry("B"),
                                            entry("a b")};
    EXPECT_EQ(namesAfter(insertByName, +1, arrival), (Names{"B", "a", "a b", "ab", "b", "\xE4rger"}));
    EXPECT_EQ(namesAfter(insertByName, -1, arrival), (Names{"\xE4rger", "b", "ab", "a b", "a", "B"}));
}

// Names that share a long front and differ only far behind it, or where one name ends.
TEST(ListOrder, ByNameWithLongSharedFrontsIsPlainByteOrder) {
    std::mt19937 random(11);
    const std::string front = "file_0000";
    // Names that end at, just before and just after the eighth character behind the front. Of the
    // four that go on with 12345678, the bare one sorts first, then those with \x01, with 9 (0x39)
    // and with \xff.
    std::vector<std::string> names = {front, front + "1", front + "12345678", front + "123456789",
                                      front + "12345678\xff", front + "12345678\x01", front + "1234567"};
    for (int i = 0; i < 2000; ++i) {
        std::string name = front;
        const int length = static_cast<int>(random() % 14);
        for (int j = 0; j < length; ++j) name += "0a\xe4z"[random() % 4];
        names.push_back(name);
    }
    // std::string compares its characters as unsigned, so this sort is the reference. It must come
    // before unique, which drops neighbouring duplicates; a length of 0 above yields the bare
    // front again.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<ListEntry> arrival;
    for (const auto& name : names) arrival.push_back(entry(name));
    std::shuffle(arrival.begin(), arrival.end(), random);
    EXPECT_EQ(namesAfter(insertByName, +1, arrival), names);
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(namesAfter(insertByName, -1, arrival), names);
}

TEST(ListOrder, ByTimeNewestFirstAndReversedWithTiesInReverseArrival) {
    const std::vector<ListEntry> arrival = {
        entry("old", 0, 10, 5, 1, 12, 0),  entry("tie1", 0, 40, 3, 2, 8, 30), entry("new", 0, 45, 1, 1, 0, 0),
        entry("tie2", 0, 40, 3, 2, 8, 30), entry("min", 0, 40, 3, 2, 8, 31), entry("tie3", 0, 40, 3, 2, 8, 30)};
    EXPECT_EQ(namesAfter(insertByTime, +1, arrival), (Names{"new", "min", "tie3", "tie2", "tie1", "old"}));
    // Direction turns the keys round but not the ties: tie3, tie2, tie1 keep their order among
    // themselves, so the result is not the mirror image of the one above.
    EXPECT_EQ(namesAfter(insertByTime, -1, arrival), (Names{"old", "tie3", "tie2", "tie1", "min", "new"}));
}

TEST(ListOrder, TimeComparesYearMonthDayHourMinuteInThatOrder) {
    // In the expected order an entry leads the next by one field and trails it in the following
    // one: 1 February beats 2 January, and 23:00 beats 00:59. Comparing a later field first would
    // change the order.
    const std::vector<ListEntry> arrival = {entry("day", 0, 40, 1, 2, 0, 0), entry("month", 0, 40, 2, 1, 0, 0),
                                            entry("hour", 0, 40, 1, 1, 23, 0), entry("year", 0, 41, 1, 1, 0, 0),
                                            entry("minute", 0, 40, 1, 1, 0, 59)};
    EXPECT_EQ(namesAfter(insertByTime, +1, arrival), (Names{"year", "month", "day", "hour", "minute"}));
}

TEST(ListOrder, BySizeLargestFirstAndReversedWithTiesInReverseArrival) {
    const std::vector<ListEntry> arrival = {entry("a", 10), entry("b", 5000000000ULL), entry("c", 10),
                                            entry("d", 0), entry("e", 10)};
    EXPECT_EQ(namesAfter(insertBySize, +1, arrival), (Names{"b", "e", "c", "a", "d"}));
    EXPECT_EQ(namesAfter(insertBySize, -1, arrival), (Names{"d", "e", "c", "a", "b"}));
}

// The order promised is that of inserting each entry in front of the first placed one that does
// not belong before it. Model that literally and compare on many random entries with few keys.
std::vector<std::string> byListInsertion(bool (*before)(const ListEntry&, const ListEntry&, int), int direction,
                                         const std::vector<ListEntry>& arrival) {
    std::list<ListEntry> list;
    for (const auto& e : arrival) {
        // The walk stops at the first entry that does not belong before e. An equal one does not,
        // so e goes in front of it and ties end in reverse arrival. If the walk reaches the end,
        // or the list is empty, e is appended.
        auto at = list.begin();
        while (at != list.end() && before(*at, e, direction)) ++at;
        list.insert(at, e);
    }
    std::vector<std::string> names;
    for (const auto& e : list) names.emplace_back(e.name);
    return names;
}

// Two inputs: few distinct keys (long runs of ties), and keys that differ in every byte, the
// high bit included (names past their shared front, sizes beyond 32 bits, years and days).
TEST(ListOrder, MatchesInsertionIntoASortedListOnRandomInput) {
    std::mt19937_64 random(6);
    std::vector<ListEntry> fewKeys, wideKeys;
    for (int i = 0; i < 3000; ++i) {
        // Seven sizes and 2 * 2 * 3 = 12 times over 3000 entries give long ties. The language
        // leaves the order of evaluating these arguments open, so compilers may build different
        // data; both orderings compared below still get the same entries.
        fewKeys.push_back(entry("n" + std::to_string(i), random() % 7, static_cast<std::uint16_t>(40 + random() % 2),
                                static_cast<std::uint8_t>(1 + random() % 2), 1, 0,
                                static_cast<std::uint8_t>(random() % 3)));
        std::string name = "shared_front_";
        for (int length = static_cast<int>(random() % 12); length > 0; --length)
            name += static_cast<char>(1 + random() % 255);
        name += "#" + std::to_string(i);  // names in a directory differ
        // Every fifth entry has size 4096, which makes 600 sure ties. The others are shifted right
        // by 0 to 63 bits, which spreads them over small and huge sizes; a shift by 64 would be
        // undefined.
        const std::uint64_t size = i % 5 == 0 ? 4096 : random() >> (random() % 64);
        wideKeys.push_back(entry(name, size, static_cast<std::uint16_t>(random() % 120),
                                 static_cast<std::uint8_t>(1 + random() % 12), static_cast<std::uint8_t>(1 + random() % 28),
                                 static_cast<std::uint8_t>(random() % 24), static_cast<std::uint8_t>(random() % 60)));
    }
    const struct {
        InsertOperation insert;
        bool (*before)(const ListEntry&, const ListEntry&, int);
    } cases[] = {
        {insertByName, [](const ListEntry& a, const ListEntry& b, int d) { return d > 0 ? a.name < b.name : a.name > b.name; }},
        {insertBySize, [](const ListEntry& a, const ListEntry& b, int d) { return d > 0 ? a.size > b.size : a.size < b.size; }},
        {insertByTime, [](const ListEntry& a, const ListEntry& b, int d) {
             // Tuples compare from left to right, so the year decides first and the minute last.
             // With equal keys both > and < are false, which the model needs for its ties.
             const auto ka = std::make_tuple(a.year, a.month, a.day, a.hour, a.minute);
             const auto kb = std::make_tuple(b.year, b.month, b.day, b.hour, b.minute);
             return d > 0 ? ka > kb : ka < kb;
         }},
    };
    for (const auto* arrival : {&fewKeys, &wideKeys}) {
        for (const auto& c : cases) {
            for (int direction : {+1, -1}) {
                EXPECT_EQ(namesAfter(c.insert, direction, *arrival), byListInsertion(c.before, direction, *arrival));
            }
        }
    }
}

TEST(ListOrder, ToListEntryKeepsYearsSince1980AndDropsSeconds) {
    platform::FindRecord record;
    record.name = "notes.txt";
    record.size = 512;
    record.attributes = platform::kAttrArchive;
    // The year 2026 is stored as 46, and the 58 seconds are cut off, not rounded: the minute stays
    // 7.
    record.lastWrite = {2026, 1, 5, 9, 7, 58};
    const ListEntry e = toListEntry(record);
    EXPECT_EQ(e.name, "notes.txt");
    EXPECT_EQ(e.name.size(), 9u);
    EXPECT_EQ(e.year, 46);
    EXPECT_EQ(e.month, 1);
    EXPECT_EQ(e.day, 5);
    EXPECT_EQ(e.hour, 9);
    EXPECT_EQ(e.minute, 7);
}

}  // namespace
}  // namespace velmora
