// The order of a listing level. The entries are appended as the search delivers them, their
// names copied into the level's name store, and put in order once, when the level is written
// out.
#include <algorithm>
#include <cstring>

#include "daemon/transfer/listing.h"

namespace velmora {

namespace {

// The first block of names and of entries; each later one doubles, up to the largest. The
// large blocks are mapped from the system on their own and go back to it when the listing
// ends; a small listing takes small blocks.
constexpr std::size_t kFirstNameBlock = 4096;
constexpr std::size_t kLargestNameBlock = 256 * 1024;
constexpr std::size_t kFirstEntryBlock = 64;
constexpr std::size_t kLargestEntryBlock = 4096;  // 160 KiB

ListEntry& newEntry(EntryList& list) {
    if (list.lastBlockUsed == list.lastBlockSize) {
        list.lastBlockSize = list.blocks.empty() ? kFirstEntryBlock : std::min(2 * list.lastBlockSize, kLargestEntryBlock);
        list.blocks.push_back(std::make_unique_for_overwrite<ListEntry[]>(list.lastBlockSize));
        list.lastBlockUsed = 0;
    }
    return list.blocks.back()[list.lastBlockUsed++];
}

// The eight bytes of a name behind `skip`, big-endian, zero-filled behind the name's end, so
// integer order is byte order, and a name that ends first (names hold no zero bytes) is the
// smaller.
std::uint64_t nameKey(std::string_view name, std::size_t skip) {
    std::uint64_t key = 0;
    const std::size_t take = std::min<std::size_t>(8, name.size() - skip);
    for (std::size_t i = 0; i < take; ++i)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[skip + i])) << (56 - 8 * i);
    return key;
}

std::uint64_t timeKey(const ListEntry& e) {
    return (std::uint64_t{e.year} << 32) | (std::uint64_t{e.month} << 24) | (std::uint64_t{e.day} << 16) |
           (std::uint64_t{e.hour} << 8) | e.minute;
}

std::uint64_t sortKey(const EntryList& list, const ListEntry& e) {
    switch (list.key) {
        case SortKey::name: return nameKey(e.name, list.commonPrefix);
        case SortKey::time: return timeKey(e);
        case SortKey::size: return e.size;
    }
    return 0;
}

void insertWith(EntryList& list, const ListEntry& entry, int sortDirection, SortKey key) {
    list.key = key;
    list.sortDirection = sortDirection;
    ListEntry& kept = newEntry(list);
    kept = entry;
    kept.name = keepName(list.names, entry.name);
    if (list.count == 0) {
        list.commonPrefix = kept.name.size();
    } else {
        const std::string_view first = list.blocks.front()[0].name;
        const std::size_t limit = std::min(list.commonPrefix, kept.name.size());
        std::size_t same = 0;
        while (same < limit && first[same] == kept.name[same]) ++same;
        list.commonPrefix = same;
    }
    ++list.count;
    list.order.clear();
}

}  // namespace

std::string_view keepName(NameStore& store, std::string_view name) {
    if (store.blocks.empty() || store.capacity - store.used < name.size()) {
        const std::size_t grown = store.capacity == 0 ? kFirstNameBlock : std::min(2 * store.capacity, kLargestNameBlock);
        store.capacity = std::max(grown, name.size());
        store.blocks.push_back(std::make_unique_for_overwrite<char[]>(store.capacity));
        store.used = 0;
    }
    char* at = store.blocks.back().get() + store.used;
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    store.used += name.size();
    return {at, name.size()};
}

ListEntry toListEntry(const platform::FindRecord& record) {
    ListEntry entry;
    entry.name = record.name;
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

void insertByName(EntryList& list, const ListEntry& entry, int sortDirection) {
    insertWith(list, entry, sortDirection, SortKey::name);
}

void insertByTime(EntryList& list, const ListEntry& entry, int sortDirection) {
    insertWith(list, entry, sortDirection, SortKey::time);
}

void insertBySize(EntryList& list, const ListEntry& entry, int sortDirection) {
    insertWith(list, entry, sortDirection, SortKey::size);
}

// Inserting each entry in front of the first one that does not belong before it leaves equal
// keys in the reverse of their arrival: the later arrival first. Names ascend with +1; times
// and sizes descend (newest, largest first); -1 turns the keys round but not the ties.
void orderEntries(EntryList& list) {
    std::vector<SortItem>& items = list.order;
    items.clear();
    items.reserve(list.count);
    std::size_t blockSize = kFirstEntryBlock;
    for (std::size_t b = 0; b < list.blocks.size(); ++b, blockSize = std::min(2 * blockSize, kLargestEntryBlock)) {
        const std::size_t used = b + 1 == list.blocks.size() ? list.lastBlockUsed : blockSize;
        for (std::size_t i = 0; i < used; ++i) {
            const ListEntry& e = list.blocks[b][i];
            items.push_back({sortKey(list, e), &e, static_cast<std::uint32_t>(items.size())});
        }
    }
    const bool ascending = (list.key == SortKey::name) == (list.sortDirection >= 0);
    const bool byName = list.key == SortKey::name;
    const std::size_t skip = list.commonPrefix;
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        if (a.key != b.key) return ascending ? a.key < b.key : a.key > b.key;
        if (byName) {
            // Equal in the eight bytes behind the shared front: the rest decides.
            const int order = a.entry->name.substr(skip).compare(b.entry->name.substr(skip));
            if (order != 0) return ascending ? order < 0 : order > 0;
        }
        return a.index > b.index;
    });
}

const ListEntry& orderedEntry(const EntryList& list, std::size_t position) { return *list.order[position].entry; }

}  // namespace velmora
