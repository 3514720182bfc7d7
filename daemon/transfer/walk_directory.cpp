// walkDirectory: one level of a listing, then the directories below it, depth first in
// ascending byte order of their names.
#include <algorithm>

#include "daemon/settings/settings.h"
#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/listing.h"
#include "daemon/users/find_entry.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"

namespace velmora {

namespace {

// As many records as the data buffer could hold.
constexpr std::size_t kRecordsPerBatch = kDataBuffer / platform::kFindRecordHead;

bool isDirectory(const platform::FindRecord& record) { return (record.attributes & platform::kAttrDirectory) != 0; }

bool isDotEntry(const platform::FindRecord& record) { return record.name == "." || record.name == ".."; }

// The records of this level that the user may see become entries; the directories among them
// are remembered for the descent.
void listLevel(std::int32_t userIndex, ListOptions& options, const std::string& path, std::size_t namePos,
               const std::string& levelPlace, platform::FindHandle& handle, std::vector<platform::FindRecord>& records, int rc,
               SortedStringList& subdirectories, InsertOperation insert,
               LineWriter lineWriter) {
    // SECURITY: files are listed only when the user may read the path as named and where the
    // directory really lies; guarded with the place check of findFirstEntry
    // (test_confined_race.py::test_a_swapped_link_never_leads_out_of_the_root).
    const std::string placePattern = levelPlace.empty() ? path : levelPlace + "/" + path.substr(namePos);
    const bool readable = canRead(userIndex, path) && placeHoldsRight(userIndex, placePattern, Right::read);
    std::string fullPath = path.substr(0, namePos);
    std::string placePath = levelPlace.empty() ? fullPath : levelPlace + "/";
    const std::size_t placePos = placePath.size();
    EntryList list;
    std::size_t longest = 0;
    for (; rc == 0; rc = findNextEntry(userIndex, path, handle, records, kDataBuffer, kRecordsPerBatch)) {
        for (auto& record : records) {
            if (isDirectory(record)) {
                if (isDotEntry(record)) continue;
                fullPath.resize(namePos);
                fullPath += record.name;
                placePath.resize(placePos);
                placePath += record.name;
                // SECURITY: a directory the user may not enter, as named or where it lies, is
                // neither shown nor descended into; guarded with the place check of
                // findFirstEntry (test_confined_race.py::test_a_swapped_link_never_leads_out_of_the_root).
                if (!canEnterDirectory(userIndex, fullPath) || !placeHoldsRight(userIndex, placePath, Right::enter))
                    continue;
                insertSortedUnique(subdirectories, record.name);
            } else if (!readable) {
                continue;
            }
            longest = std::max(longest, record.name.size());
            insert(list, toListEntry(record), options.sortDirection);
        }
    }
    options.columnWidth = static_cast<unsigned>(longest + options.namePrefix.size()) + options.markDirectories + 2;
    options.columnCount = 0;
    options.columnsPerLine = kListingLineWidth / options.columnWidth;
    orderEntries(list);
    for (std::size_t i = 0; i < list.count && !options.sendFailed; ++i) {
        prefetchOrdered(list, i);
        lineWriter(options, orderedEntry(list, i), i + 1 == list.count);
    }
}

// A recursive walk enters a directory only when it is not already inside of it, so a link
// back up the tree ends the descent instead of repeating it.
std::optional<platform::DirectoryIdentity> identityOf(const ListOptions& options, const std::string& realPath) {
    if (realPath.size() < 2) return std::nullopt;  // the made-up top of a whole-machine root
    return directoryIdentityBeneath(options.rootDir, realPath);
}

bool isOpen(const ListOptions& options, const std::optional<platform::DirectoryIdentity>& identity) {
    return identity && std::find(options.openLevels.begin(), options.openLevels.end(), *identity) !=
                           options.openLevels.end();
}

void descend(std::int32_t userIndex, ListOptions& options, const std::string& directoryPart,
             const SortedStringList& subdirectories, bool listed, InsertOperation insert, LineWriter lineWriter) {
    for (const auto& name : subdirectories) {
        if (options.sendFailed) return;
        const std::string next = directoryPart + name;  // the top-level "/" stays "/"
        std::string pattern = next == "/" ? "/*" : next + "/*";
        if (pattern.size() > kMaxPathLength) continue;  // the path with "/*" would not fit
        std::optional<platform::DirectoryIdentity> identity;
        if (options.recursive) {
            identity = identityOf(options, next);
            if (isOpen(options, identity)) continue;
        }
        if (listed) {
            options.namePrefix.clear();  // a level below the first has its header instead
            const std::size_t rootLength = std::min(options.rootDir.size(), next.size());
            appendListing(options, "\n");
            std::string header;
            appendShownName(header, std::string_view(next).substr(rootLength));
            appendListing(options, header);
            appendListing(options, ":\n");
        }
        options.listDirectories = true;
        if (identity) options.openLevels.push_back(*identity);
        walkDirectory(userIndex, options, pattern, insert, lineWriter);
        if (identity) options.openLevels.pop_back();
    }
}

}  // namespace

void walkDirectory(std::int32_t userIndex, ListOptions& options, std::string& path, InsertOperation insert,
                   LineWriter lineWriter) {
    const std::size_t namePos = path == "/" ? 0 : path.rfind('/') + 1;
    platform::FindHandle handle;
    std::vector<platform::FindRecord> records;
    std::string levelPlace;
    const int rc = findFirstEntry(userIndex, options.rootDir, path, handle, records, kDataBuffer, kRecordsPerBatch,
                                  options.detail, &levelPlace);

    SortedStringList subdirectories;
    // A path that names one directory opens it: its contents are listed, without a header.
    // A pattern that matches only "." or ".." opens nothing: those are never listed.
    const bool listed = !(rc == 0 && records.size() == 1 && isDirectory(records.front()) &&
                          !isDotEntry(records.front()) && !options.listDirectories);
    if (listed)
        listLevel(userIndex, options, path, namePos, levelPlace, handle, records, rc, subdirectories, insert,
                  lineWriter);
    else
        insertSortedUnique(subdirectories, records.front().name);
    if (!listed) options.namePrefix = options.openedPrefix;
    handle.reset();  // closed before the levels below open theirs
    std::vector<platform::FindRecord>().swap(records);  // an open level keeps only its names

    if (!options.listDirectories || (options.recursive && !subdirectories.empty()))
        descend(userIndex, options, path.substr(0, namePos), subdirectories, listed, insert, lineWriter);
}

}  // namespace velmora
