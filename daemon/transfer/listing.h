// LIST and NLST: directory listings over a data connection, in the layout of a Unix long
// listing or as bare names, and findFirstEntry, the access-tested directory search that SIZE
// and MDTM use as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session/connection.h"
#include "daemon/transfer/ascii_convert.h"
#include "daemon/users/find_entry.h"
#include "platform/data_stream.h"
#include "platform/find.h"

namespace velmora {

inline constexpr unsigned kListingLineWidth = 80;  // NLST -C fills lines of this many characters

// One listed directory entry. The name is a view: of the search record while the entry is
// being made, of its list's name store once it is in a list.
struct ListEntry {
    std::string_view name;       // last path component only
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

ListEntry toListEntry(const platform::FindRecord& record);

// The names of one listing level, copied into blocks that never move, so the entries' views
// stay valid as the level grows and one allocation serves many names.
struct NameStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = 0;      // bytes taken in the last block
    std::size_t capacity = 0;  // bytes of the last block
};

// A copy of `name` in the store.
std::string_view keepName(NameStore& store, std::string_view name);

enum class SortKey { name, time, size };

// What the sort moves: a key that decides most comparisons alone, and where the entry is.
// Left uninitialised when made in bulk: every item is written before it is read.
struct SortItem {
    std::uint64_t key;
    const ListEntry* entry;
    std::uint32_t index;  // position in arrival order
};

// The entries of one directory level. The insert operations promise an order: each entry goes
// in front of the first entry already placed that does not belong before it, so entries with
// equal keys come out in the reverse of their insertion order. The list keeps the entries in
// insertion order, in blocks that never move, and establishes that order with one sort of
// small items when it is read: a radix sort of 64-bit keys, linear in the entries, with only
// the runs of equal keys compared further.
struct EntryList {
    // Room for entries, each block twice the one before, up to a bound; an entry is made in its
    // place as it is inserted, so the pages of a block are first written by the entries.
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    std::size_t count = 0;
    std::size_t lastBlockUsed = 0;
    std::size_t lastBlockSize = 0;
    NameStore names;
    SortKey key = SortKey::name;
    int sortDirection = 1;
    std::size_t commonPrefix = 0;  // bytes at the front that every name shares
    std::vector<SortItem> order;   // set by orderEntries
};

using InsertOperation = void (*)(EntryList& list, const ListEntry& entry, int sortDirection);

// By name in unsigned byte order (a name that begins another is the smaller): ascending with
// +1, descending with -1.
void insertByName(EntryList& list, const ListEntry& entry, int sortDirection);
// By last write to the minute: newest first with +1, oldest first with -1.
void insertByTime(EntryList& list, const ListEntry& entry, int sortDirection);
// By size: largest first with +1, smallest first with -1.
void insertBySize(EntryList& list, const ListEntry& entry, int sortDirection);

// Puts the entries in the promised order; orderedEntry(list, i) is then the i-th of them.
void orderEntries(EntryList& list);
const ListEntry& orderedEntry(const EntryList& list, std::size_t position);
// Called before writing out the entry at `position`: starts bringing the entries a few places
// further into the cache, since in name order they lie scattered over the level's memory.
void prefetchOrdered(const EntryList& list, std::size_t position);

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
    platform::DataStream* stream = nullptr;  // the data connection the listing goes to
    int sortDirection = 1;           // -1 after -r
    char transferType = 'A';

    // The walk's own state.
    std::string rootDir;             // the user's root (real form); headers leave it out
    std::string output;              // formatted text not yet sent; goes out in large blocks
    std::string converted;           // type A: the block with its line ends converted
    AsciiConverter asciiState;       // type A: the conversion's state between blocks
    unsigned currentYear = 0;        // when the listing is made: long lines show the time of
    unsigned currentMonth = 0;       // entries from the last months, the year of older ones
    bool sendFailed = false;         // the client is gone: nothing more is formatted or sent
    std::vector<platform::DirectoryIdentity> openLevels;  // directories the walk is inside of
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

// Appends a name from the disk as a listing shows it: every byte below 0x20 and 0x7F as "?".
void appendShownName(std::string& out, std::string_view name);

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
