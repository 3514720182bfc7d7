// The order of a listing level. The entries are appended as the search delivers them, their
// names copied into the level's name store, and put in order once, when the level is written
// out.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "daemon/transfer/listing.h"
#include "platform/threads.h"

namespace velmora {

namespace {

// The first block of names and of entries; each later one doubles, up to the largest. The
// large blocks are mapped from the system on their own and go back to it when the listing
// ends; a small listing takes small blocks.
constexpr std::size_t kFirstNameBlock = 4096;
constexpr std::size_t kLargestNameBlock = 256 * 1024;
constexpr std::size_t kFirstEntryBlock = 64;
constexpr std::size_t kLargestEntryBlock = 4096;  // 256 KiB
// Blocks from this size on are fresh mappings: their pages are put in at once (see
// prefaultMemory), not one fault per page.
constexpr std::size_t kPrefaultFrom = 128 * 1024;

template <typename T>
std::unique_ptr<T[]> newBlock(std::size_t count) {
    auto block = std::make_unique_for_overwrite<T[]>(count);
    if (count * sizeof(T) >= kPrefaultFrom) platform::prefaultMemory(block.get(), count * sizeof(T));
    return block;
}

ListEntry* entryAt(const std::unique_ptr<std::byte[]>& block, std::size_t i) {
    return std::launder(reinterpret_cast<ListEntry*>(block.get()) + i);
}

ListEntry& newEntry(EntryList& list, const ListEntry& entry) {
    if (list.lastBlockUsed == list.lastBlockSize) {
        list.lastBlockSize = list.blocks.empty() ? kFirstEntryBlock : std::min(2 * list.lastBlockSize, kLargestEntryBlock);
        list.blocks.push_back(newBlock<std::byte>(list.lastBlockSize * sizeof(ListEntry)));
        list.lastBlockUsed = 0;
    }
    // Entries need no destruction: a block is freed as bytes.
    static_assert(std::is_trivially_destructible_v<ListEntry>);
    static_assert(alignof(ListEntry) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return *std::construct_at(reinterpret_cast<ListEntry*>(list.blocks.back().get()) + list.lastBlockUsed++, entry);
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
    ListEntry& kept = newEntry(list, entry);
    kept.name = keepName(list.names, entry.name);
    if (list.count == 0) {
        list.commonPrefix = kept.name.size();
    } else {
        const std::string_view first = entryAt(list.blocks.front(), 0)->name;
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
        store.blocks.push_back(newBlock<char>(store.capacity));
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

namespace {

// A stable sort of the items by key, a byte at a time from the lowest (eight passes at most, one
// less for each byte that is the same in every key): linear in the number of entries, where a
// comparison sort of a million names spends most of its time on mispredicted branches.
void radixSortByKey(std::vector<SortItem>& items, bool ascending) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (const SortItem& item : items)
        for (unsigned digit = 0; digit < 8; ++digit) ++counts[digit][(item.key >> (8 * digit)) & 0xff];
    std::unique_ptr<SortItem[]> scratch = newBlock<SortItem>(n);
    SortItem* from = items.data();
    SortItem* to = scratch.get();
    for (unsigned digit = 0; digit < 8; ++digit) {
        const auto& count = counts[digit];
        const unsigned shift = 8 * digit;
        if (count[(from[0].key >> shift) & 0xff] == n) continue;  // this byte orders nothing
        std::array<std::size_t, 256> next{};
        std::size_t at = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned bucket = ascending ? b : 255 - b;
            next[bucket] = at;
            at += count[bucket];
        }
        for (std::size_t i = 0; i < n; ++i) to[next[(from[i].key >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace

// Inserting each entry in front of the first one that does not belong before it leaves equal
// keys in the reverse of their arrival: the later arrival first. Names ascend with +1; times
// and sizes descend (newest, largest first); -1 turns the keys round but not the ties.
void orderEntries(EntryList& list) {
    std::vector<SortItem>& items = list.order;
    items.clear();
    items.reserve(list.count);
    if (list.count * sizeof(SortItem) >= kPrefaultFrom) platform::prefaultMemory(items.data(), list.count * sizeof(SortItem));
    std::size_t blockSize = kFirstEntryBlock;
    for (std::size_t b = 0; b < list.blocks.size(); ++b, blockSize = std::min(2 * blockSize, kLargestEntryBlock)) {
        const std::size_t used = b + 1 == list.blocks.size() ? list.lastBlockUsed : blockSize;
        for (std::size_t i = 0; i < used; ++i) {
            const ListEntry& e = *entryAt(list.blocks[b], i);
            items.push_back({sortKey(list, e), &e, static_cast<std::uint32_t>(items.size())});
        }
    }
    const bool ascending = (list.key == SortKey::name) == (list.sortDirection >= 0);
    // Equal keys leave the radix sort in arrival order; each run of them is put right here.
    radixSortByKey(items, ascending);
    const bool byName = list.key == SortKey::name;
    const std::size_t skip = list.commonPrefix;
    auto runStart = items.begin();
    while (runStart != items.end()) {
        const auto runEnd = std::find_if(runStart + 1, items.end(),
                                         [key = runStart->key](const SortItem& item) { return item.key != key; });
        if (runEnd - runStart > 1) {
            if (byName) {
                // Equal in the eight bytes behind the shared front: the rest decides.
                std::sort(runStart, runEnd, [&](const SortItem& a, const SortItem& b) {
                    const int order = a.entry->name.substr(skip).compare(b.entry->name.substr(skip));
                    if (order != 0) return ascending ? order < 0 : order > 0;
                    return a.index > b.index;
                });
            } else {
                std::reverse(runStart, runEnd);
            }
        }
        runStart = runEnd;
    }
}

const ListEntry& orderedEntry(const EntryList& list, std::size_t position) { return *list.order[position].entry; }

void prefetchOrdered(const EntryList& list, std::size_t position) {
    // The entry first, the name it points to once the entry has had time to arrive.
    constexpr std::size_t kEntriesAhead = 16;
    constexpr std::size_t kNamesAhead = 8;
    if (position + kEntriesAhead < list.order.size()) __builtin_prefetch(list.order[position + kEntriesAhead].entry);
    if (position + kNamesAhead < list.order.size())
        __builtin_prefetch(list.order[position + kNamesAhead].entry->name.data());
}

}  // namespace velmora
