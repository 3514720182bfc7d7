// The long line of LIST and the names of NLST, and the option words of both.
#include <gtest/gtest.h>

#include <deque>

#include "daemon/transfer/listing.h"

namespace velmora {
namespace {

// Entries hold views of their names: the test's names live as long as the test program.
std::string_view keep(std::string name) {
    // A deque does not move its elements when it grows at the end, so views handed out earlier
    // stay valid. In a vector, growth would move the strings, and a short name stored inside its
    // string object would leave a dangling view.
    static std::deque<std::string> names;
    return names.emplace_back(std::move(name));
}

ListEntry entry(std::string name, std::uint32_t attributes, std::uint64_t size, unsigned year, unsigned month,
                unsigned day, unsigned hour = 0, unsigned minute = 0) {
    ListEntry e;
    e.name = keep(std::move(name));
    e.attributes = attributes;
    e.size = size;
    // Years are held as an offset from 1980, so 2026 becomes 46. An earlier year would wrap round
    // in the unsigned type, so callers pass 1980 or later.
    e.year = static_cast<std::uint16_t>(year - 1980);
    e.month = static_cast<std::uint8_t>(month);
    e.day = static_cast<std::uint8_t>(day);
    e.hour = static_cast<std::uint8_t>(hour);
    e.minute = static_cast<std::uint8_t>(minute);
    return e;
}

TEST(LongLine, ExamplesOfAFileAndAMadeUpDrive) {
    EXPECT_EQ(formatLongLine(entry("notes.txt", 0x20, 512, 2026, 1, 5, 9, 7), 0, 2026, 2),
              "-rw-a--      0 0        0             512 Jan  5 09:07 notes.txt\n");
    // The year takes four characters and two blanks, as wide as "09:07 ", so the name starts in
    // the same column in both forms.
    EXPECT_EQ(formatLongLine(entry("c", 0x10, 0, 1980, 1, 1), 0, 2026, 2),
              "drw----      0 0        0               0 Jan  1 1980  c\n");
}

TEST(LongLine, HeadIsFortyNineCharactersWithTheAttributeLetters) {
    // The size is right-aligned in 16 characters: a 15-digit size leaves one blank after the 0
    // before it, a 16-digit one leaves none. Bits 0x10, 0x20, 0x02 and 0x04 show as d, a, h and s,
    // and an unset bit shows a dash.
    const struct {
        std::uint32_t attributes;
        std::uint64_t size;
        const char* head;
    } cases[] = {
        {0x20, 0, "-rw-a--      0 0        0               0 Dec 31 "},
        {0x10 | 0x02, 0, "drw--h-      0 0        0               0 Dec 31 "},
        {0x20 | 0x02 | 0x04, 123456789012345ULL, "-rw-ahs      0 0        0 123456789012345 Dec 31 "},
        {0, 9999999999999999ULL, "-rw----      0 0        09999999999999999 Dec 31 "},
    };
    for (const auto& c : cases) {
        const std::string line = formatLongLine(entry("x", c.attributes, c.size, 2020, 12, 31), 0, 2026, 2);
        EXPECT_EQ(line.substr(0, 49), c.head);
        EXPECT_EQ(line.substr(49), "2020  x\n");
    }
}

TEST(LongLine, SixMonthsAgoShowsTheYearWhateverTheDayAndFiveMonthsTheTime) {
    // Listed in March 2027: September 2026 is six months back, October five.
    const struct {
        unsigned year, month, day;
        const char* tail;
    } cases[] = {
        {2026, 9, 1, "2026  f\n"},   {2026, 9, 30, "2026  f\n"},  {2026, 10, 1, "10:20 f\n"},
        {2026, 10, 31, "10:20 f\n"}, {2027, 3, 31, "10:20 f\n"},  {2027, 4, 1, "10:20 f\n"},
        {2031, 1, 1, "10:20 f\n"},   {1980, 1, 1, "1980  f\n"},
    };
    // April 2027 and January 2031 lie after the listing month and still get the time, so a date in
    // the future counts as recent. The first and last days of September give the same form, as do
    // those of October.
    for (const auto& c : cases) {
        const std::string line = formatLongLine(entry("f", 0x20, 1, c.year, c.month, c.day, 10, 20), 0, 2027, 3);
        EXPECT_EQ(line.substr(49), c.tail) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(LongLine, MarksDirectoriesOnlyWhenAsked) {
    const ListEntry dir = entry("pub", 0x10, 0, 2000, 6, 15);
    const ListEntry file = entry("pub.txt", 0x20, 3, 2000, 6, 15);
    EXPECT_EQ(formatLongLine(dir, 1, 2026, 1).substr(49), "2000  pub/\n");
    EXPECT_EQ(formatLongLine(dir, 0, 2026, 1).substr(49), "2000  pub\n");
    EXPECT_EQ(formatLongLine(file, 1, 2026, 1).substr(49), "2000  pub.txt\n");
}

// Derives the column layout from the longest name, passes the entries one by one to writeShortLine
// and returns the text gathered in options.output.
std::string shortListing(const std::vector<ListEntry>& entries, bool columns, unsigned mark) {
    ListOptions options;
    options.columns = columns;
    options.markDirectories = mark;
    std::size_t longest = 0;
    for (const auto& e : entries) longest = std::max(longest, e.name.size());
    // Room for the longest name, its mark and two blanks between columns: names of 8 characters
    // need 10 unmarked and 11 marked. The two blanks also keep the width above zero for the
    // division below.
    options.columnWidth = static_cast<unsigned>(longest) + mark + 2;
    options.columnsPerLine = kListingLineWidth / options.columnWidth;
    for (std::size_t i = 0; i < entries.size(); ++i) writeShortLine(options, entries[i], i + 1 == entries.size());
    return options.output;
}

TEST(ShortLine, NamesOnePerLineWithOptionalMarks) {
    const std::vector<ListEntry> entries = {entry("a", 0x20, 0, 2000, 1, 1), entry("dir", 0x10, 0, 2000, 1, 1)};
    EXPECT_EQ(shortListing(entries, false, 0), "a\ndir\n");
    EXPECT_EQ(shortListing(entries, false, 1), "a\ndir/\n");
}

TEST(ShortLine, ColumnsOfWidthTenHoldEightNames) {
    std::vector<ListEntry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(entry("file000" + std::to_string(i), 0x20, 0, 2000, 1, 1));
    EXPECT_EQ(shortListing(entries, true, 0),
              "file0000  file0001  file0002  file0003  file0004  file0005  file0006  file0007\n"
              "file0008  file0009\n");
}

TEST(ShortLine, MarkCountsInTheWidthAndWideNamesStandAlone) {
    std::vector<ListEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back(entry("dir0000" + std::to_string(i), 0x10, 0, 2000, 1, 1));
    // Width 8 + 1 + 2 = 11: seven names a line, each "/"-marked name padded to 11.
    EXPECT_EQ(shortListing(entries, true, 1),
              "dir00000/  dir00001/  dir00002/  dir00003/  dir00004/  dir00005/  dir00006/\n"
              "dir00007/\n");
    // 39 + 2 makes a width of 41, and two such columns do not fit the line. With one column per
    // line even x and y stand alone and get no padding.
    const std::vector<ListEntry> wide = {entry(std::string(39, 'w'), 0x20, 0, 2000, 1, 1),
                                         entry("x", 0x20, 0, 2000, 1, 1), entry("y", 0x20, 0, 2000, 1, 1)};
    EXPECT_EQ(shortListing(wide, true, 0), std::string(39, 'w') + "\nx\ny\n");
}

struct OptionCase {
    const char* argument;
    const char* path;
    bool recursive, listDirectories, columns, longWriter;
    unsigned mark;
    int direction;
    InsertOperation insert;
};

TEST(ListOptionWords, LettersPathsAndTheDoubleDash) {
    // A later sort letter overrides an earlier one: -St sorts by time and -tS by size. Letters
    // without a meaning, such as a, L and x, and a lone dash are skipped. Case matters, so -c and
    // -s change nothing. A second dash in a word ends the options once that word is read: in -l-R
    // both letters count and -t becomes the path. Blanks before the path are dropped, those inside
    // and after it are kept.
    const OptionCase cases[] = {
        {"", "", false, false, false, false, 0, 1, insertByName},
        {" pub", "pub", false, false, false, false, 0, 1, insertByName},
        {" -lR  pub dir ", "pub dir ", true, false, false, true, 0, 1, insertByName},
        {" -C -F -r", "", false, false, true, false, 1, -1, insertByName},
        {" -p -d x", "x", false, true, false, false, 1, 1, insertByName},
        {" -St", "", false, false, false, false, 0, 1, insertByTime},
        {" -tS", "", false, false, false, false, 0, 1, insertBySize},
        {" -a -L -x y", "y", false, false, false, false, 0, 1, insertByName},
        {" - -l", "", false, false, false, true, 0, 1, insertByName},
        {" -- -x", "-x", false, false, false, false, 0, 1, insertByName},
        {" -l-R -t", "-t", true, false, false, true, 0, 1, insertByName},
        {" -c -s", "", false, false, false, false, 0, 1, insertByName},
    };
    for (const auto& c : cases) {
        ListOptions options;
        InsertOperation insert = insertByName;
        LineWriter writer = writeShortLine;
        const std::string argument = c.argument;
        // The result is an offset into argument, 1 for " pub". With no path it equals the length,
        // so that substr gives an empty string instead of throwing.
        const std::size_t at = readListOptions(argument, options, insert, writer);
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(argument.substr(at), c.path);
        EXPECT_EQ(options.recursive, c.recursive);
        EXPECT_EQ(options.listDirectories, c.listDirectories);
        EXPECT_EQ(options.columns, c.columns);
        EXPECT_EQ(writer == writeLongLine, c.longWriter);
        EXPECT_EQ(options.markDirectories, c.mark);
        EXPECT_EQ(options.sortDirection, c.direction);
        EXPECT_EQ(insert, c.insert);
    }
}

}  // namespace
}  // namespace velmora
