// LIST and NLST: directory listings over a data connection, in the layout of a Unix long
// listing or as bare names, and findFirstEntry, the access-tested directory search that SIZE
// and MDTM use as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/connection.h"
#include "daemon/users/find_entry.h"
#include "platform/find.h"

namespace velmora {

inline constexpr unsigned kListingLineWidth = 80;  // NLST -C fills lines of this many characters

// One listed directory entry.
struct ListEntry {
    std::string name;            // last path component only
    std::size_t nameLength = 0;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    std::uint16_t year = 0;      // of the last write, minus 1980
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::int64_t modifiedSeconds = 0;  // for the facts of MLSD and MLST
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

ListEntry toListEntry(platform::FindRecord record);

// The entries of one directory level. The insert operations promise an order: each entry goes
// in front of the first entry already placed that does not belong before it, so entries with
// equal keys come out in the reverse of their insertion order. The list keeps the entries in
// insertion order and establishes that order with one stable sort when it is read, which gives
// the same result in O(n log n) instead of O(n^2).
struct EntryList {
    std::vector<ListEntry> entries;
    bool (*belongsBefore)(const ListEntry& placed, const ListEntry& entry, int sortDirection) = nullptr;
    int sortDirection = 1;
    bool ordered = true;
};

using InsertOperation = void (*)(EntryList& list, ListEntry entry, int sortDirection);

// By name in unsigned byte order (a name that begins another is the smaller): ascending with
// +1, descending with -1.
void insertByName(EntryList& list, ListEntry entry, int sortDirection);
// By last write to the minute: newest first with +1, oldest first with -1.
void insertByTime(EntryList& list, ListEntry entry, int sortDirection);
// By size: largest first with +1, smallest first with -1.
void insertBySize(EntryList& list, ListEntry entry, int sortDirection);

// The entries in the promised order.
const std::vector<ListEntry>& orderedEntries(EntryList& list);

// What the facts of a machine listing (MLSD) need beyond the entry: the chosen facts and the
// user's rights, which are the same for every file of the listed directory.
struct FactsContext {
    std::uint32_t selected = 0;   // bit set of daemon/session/machine_facts.h
    std::int32_t userIndex = -1;
    std::string directory;        // real path of the listed directory, without a closing "/"
    std::string filePerm;         // perm of its files
    bool directoryWritable = false;
};

struct ListOptions;
// Formats one entry into the listing's output; `lastOfDirectory` ends a line of columns.
using LineWriter = void (*)(ListOptions& options, const ListEntry& entry, bool lastOfDirectory);

// One per LIST or NLST command, passed down the whole walk.
struct ListOptions {
    bool recursive = false;          // -R
    bool listDirectories = false;    // -d; also set on every descent
    unsigned markDirectories = 0;    // -F or -p: "/" behind directory names
    bool columns = false;            // -C (NLST's line writer only)
    unsigned columnWidth = 0;        // longest name of the level + markDirectories + 2
    unsigned columnCount = 0;        // names already on the current line
    unsigned columnsPerLine = 0;     // kListingLineWidth / columnWidth
    int dataSocket = -1;
    int sortDirection = 1;           // -1 after -r
    char transferType = 'A';

    // The walk's own state.
    std::string rootDir;             // the user's root (real form); headers leave it out
    std::string output;              // formatted text not yet sent; goes out in large blocks
    bool sendFailed = false;         // the client is gone: nothing more is formatted or sent
    std::vector<platform::DirectoryIdentity> openLevels;  // directories the walk is inside of
    // The host path of the directory the next level reads, when the walk reached it from a
    // confined directory through a name that is no link: no path resolution needed.
    std::optional<std::string> hostDirectory;
    // Names sorted by name need no sizes or times: the search can skip the status calls.
    platform::FindDetail detail = platform::FindDetail::full;
    // NLST in the modern dialect: names go out behind the directory part of the argument, so
    // a client can fetch what it was given. `openedPrefix` replaces `namePrefix` when the
    // argument names one directory, which the walk then opens.
    std::string namePrefix;
    std::string openedPrefix;
    const FactsContext* facts = nullptr;  // MLSD's line writer only
};

// Line writers. writeLongLine: the nine-column long line; writeShortLine: the name alone, or
// in columns with -C.
void writeLongLine(ListOptions& options, const ListEntry& entry, bool lastOfDirectory);
void writeShortLine(ListOptions& options, const ListEntry& entry, bool lastOfDirectory);

// MLSD's line writer: the entry's facts, a blank, the name, CR LF.
void writeFactsLine(ListOptions& options, const ListEntry& entry, bool lastOfDirectory);

// Appends "fact=value;..." of the selected facts (without the blank and the name).
void appendFacts(std::string& out, const FactsContext& facts, const ListEntry& entry, std::string_view type);

// The long line of an entry for a listing made in the given year and month (1..12), with its
// LF.
std::string formatLongLine(const ListEntry& entry, unsigned markDirectories, unsigned currentYear,
                           unsigned currentMonth);

// Appends text to the listing's output and sends full blocks.
void appendListing(ListOptions& options, std::string_view text);
// Sends whatever output is pending.
void flushListing(ListOptions& options);

// Reads the option words at the front of a LIST or NLST argument (the text behind the command
// word, starting with its blank) into the options, the insert operation and the line writer.
// Returns the position where the path begins.
std::size_t readListOptions(const std::string& argument, ListOptions& options, InsertOperation& insert,
                            LineWriter& lineWriter);

// The handler of LIST and NLST, called after the login check with the text behind the command
// word (starting with its blank) and the command's line writer.
void listDirectory(Connection& connection, std::string argument, LineWriter lineWriter);

// MLSD, MLST (RFC 3659) and STAT with a path, whose listing goes over the control connection.
void mlsdCommand(Connection& connection, std::string& line);
void mlstCommand(Connection& connection, std::string& line);
void statusListing(Connection& connection, std::string argument);

// Lists one real path (a directory, a file or a pattern) and, as the options say, the
// directories below it. `path` is worked on in place.
void walkDirectory(std::int32_t userIndex, ListOptions& options, std::string& path,
                   InsertOperation insert, LineWriter lineWriter);

}  // namespace velmora
