// The order of a listing level. The entries are appended as the search delivers them and put
// in order once, when the level is written out.
#include <algorithm>
#include <tuple>

#include "daemon/transfer/listing.h"

namespace velmora {

namespace {

int compareNames(const ListEntry& a, const ListEntry& b) {
    return a.name.compare(b.name);  // std::string compares bytes as unsigned values
}

auto timeKey(const ListEntry& e) { return std::make_tuple(e.year, e.month, e.day, e.hour, e.minute); }

// "placed" belongs before "entry" when it comes strictly earlier in the listing order.
bool nameBefore(const ListEntry& placed, const ListEntry& entry, int sortDirection) {
    const int order = compareNames(placed, entry);
    return sortDirection >= 0 ? order < 0 : order > 0;
}

bool timeBefore(const ListEntry& placed, const ListEntry& entry, int sortDirection) {
    return sortDirection >= 0 ? timeKey(placed) > timeKey(entry) : timeKey(placed) < timeKey(entry);
}

bool sizeBefore(const ListEntry& placed, const ListEntry& entry, int sortDirection) {
    return sortDirection >= 0 ? placed.size > entry.size : placed.size < entry.size;
}

void insertWith(EntryList& list, ListEntry&& entry, int sortDirection,
                bool (*belongsBefore)(const ListEntry&, const ListEntry&, int)) {
    list.belongsBefore = belongsBefore;
    list.sortDirection = sortDirection;
    list.entries.push_back(std::move(entry));
    list.ordered = list.entries.size() < 2;
}

}  // namespace

ListEntry toListEntry(platform::FindRecord record) {
    ListEntry entry;
    entry.nameLength = record.name.size();
    entry.name = std::move(record.name);
    entry.size = record.size;
    entry.attributes = record.attributes;
    entry.year = static_cast<std::uint16_t>(record.lastWrite.year >= 1980 ? record.lastWrite.year - 1980 : 0);
    entry.month = record.lastWrite.month;
    entry.day = record.lastWrite.day;
    entry.hour = record.lastWrite.hour;
    entry.minute = record.lastWrite.minute;
    entry.modifiedSeconds = record.modifiedSeconds;
    entry.device = record.device;
    entry.inode = record.inode;
    return entry;
}

void insertByName(EntryList& list, ListEntry entry, int sortDirection) {
    insertWith(list, std::move(entry), sortDirection, nameBefore);
}

void insertByTime(EntryList& list, ListEntry entry, int sortDirection) {
    insertWith(list, std::move(entry), sortDirection, timeBefore);
}

void insertBySize(EntryList& list, ListEntry entry, int sortDirection) {
    insertWith(list, std::move(entry), sortDirection, sizeBefore);
}

// Inserting each entry in front of the first one that does not belong before it leaves equal
// keys in the reverse of their arrival; a stable sort of the reversed arrival order gives
// exactly that list.
const std::vector<ListEntry>& orderedEntries(EntryList& list) {
    if (list.ordered || !list.belongsBefore) return list.entries;
    std::reverse(list.entries.begin(), list.entries.end());
    const auto before = list.belongsBefore;
    const int direction = list.sortDirection;
    std::stable_sort(list.entries.begin(), list.entries.end(),
                     [before, direction](const ListEntry& a, const ListEntry& b) { return before(a, b, direction); });
    list.ordered = true;
    return list.entries;
}

}  // namespace velmora
