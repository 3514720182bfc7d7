// The daemon's table of loaded users.
#include "daemon/users/user_table.h"

#include "common/profile.h"
#include "daemon/settings/settings.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

constexpr const char* kUnknownUserName = "USER_UNKNOWN";

// The block that holds `slot`, or nullptr when the storage does not reach it. Walks only
// blocks up to the slot's own, which stay in place while the slot is in use.
SlotBlock* blockOf(UserTable& table, std::uint32_t slot) {
    SlotBlock* block = table.blocks.get();
    for (std::uint32_t i = slot / kSlotBlock; block && i > 0; --i) block = block->next.get();
    return block;
}

bool slotInUse(UserTable& table, std::uint32_t slot) {
    SlotBlock* block = blockOf(table, slot);
    return block && block->inUse[slot % kSlotBlock] != 0;
}

// Adds or drops blocks at the end of the chain until it holds the smallest multiple of 8
// slots that covers count.
void fitStorage(UserTable& table) {
    const std::uint32_t wanted = static_cast<std::uint32_t>((table.count + kSlotBlock - 1) / kSlotBlock);
    if (wanted == 0) {
        table.blocks.reset();
        table.blockCount = 0;
        return;
    }
    std::unique_ptr<SlotBlock>* link = &table.blocks;
    for (std::uint32_t i = 0; i < wanted; ++i) {
        if (!*link) *link = std::make_unique<SlotBlock>();
        link = &(*link)->next;
    }
    // Touch the tail link only when something is to be dropped: readers walk the links
    // below their own block without the lock.
    if (*link) link->reset();
    table.blockCount = wanted;
}

// The first slot below count, from slot 0 upward, for which `test` (block, index in block)
// holds; -1 when there is none. One pass over the chain.
template <typename Test>
std::int32_t firstSlot(UserTable& table, Test test) {
    std::uint32_t slot = 0;
    for (SlotBlock* block = table.blocks.get(); block && slot < table.count; block = block->next.get())
        for (std::size_t i = 0; i < kSlotBlock && slot < table.count; ++i, ++slot)
            if (test(*block, i)) return static_cast<std::int32_t>(slot);
    return kNoUser;
}

std::uint32_t takeFreeSlot(UserTable& table) {
    const std::int32_t free =
        firstSlot(table, [](const SlotBlock& block, std::size_t i) { return block.inUse[i] == 0; });
    if (free >= 0) return static_cast<std::uint32_t>(free);
    ++table.count;
    fitStorage(table);
    return table.count - 1;
}

std::unique_ptr<UserEntry> makeEntry(const std::string& name, const UserProfileEntry& profile) {
    auto entry = std::make_unique<UserEntry>();
    entry->name = name;
    if (profile.password && *profile.password == kGuestMarker)
        entry->guest = true;
    else
        entry->password = profile.password;
    entry->maxLogins = static_cast<std::int32_t>(profile.users);
    entry->loginCount.store(1, std::memory_order_relaxed);
    entry->rootDir = profile.root;
    entry->loginMessageFile = profile.loginMessage;
    entry->readDirs = splitDirList(profile.read);
    entry->noReadDirs = splitDirList(profile.readDenied);
    entry->writeDirs = splitDirList(profile.write);
    entry->noWriteDirs = splitDirList(profile.writeDenied);
    entry->uploadDirs = splitDirList(profile.upload);
    entry->noUploadDirs = splitDirList(profile.uploadDenied);
    entry->limits = {limitValue(profile.quotaBytes), limitValue(profile.quotaFiles), limitValue(profile.uploadRate),
                     limitValue(profile.downloadRate)};
    return entry;
}

UserEntry* entryAt(UserTable& table, std::int32_t userIndex) {
    if (userIndex < 0) return nullptr;
    const auto slot = static_cast<std::uint32_t>(userIndex);
    SlotBlock* block = blockOf(table, slot);
    if (!block || block->inUse[slot % kSlotBlock] == 0) return nullptr;
    return block->entries[slot % kSlotBlock].get();
}

}  // namespace

UserTable& userTable() {
    static UserTable table;
    return table;
}

namespace {

// The slot of the loaded user with one more login counted, kLoginLimitReached, or kNoUser
// when the user is not loaded. Called with the table's mutex held.
std::int32_t countLoadedUser(UserTable& table, const std::string& name) {
    const std::int32_t slot = firstSlot(table, [&](const SlotBlock& block, std::size_t i) {
        return block.inUse[i] != 0 && block.entries[i]->name == name;  // byte for byte
    });
    if (slot == kNoUser) return kNoUser;
    UserEntry* entry = entryAt(table, slot);
    const auto limit = static_cast<std::uint32_t>(entry->maxLogins);
    if (limit != 0 && entry->loginCount.load(std::memory_order_relaxed) >= limit) return kLoginLimitReached;
    entry->loginCount.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

// Puts a read entry into the lowest free slot. Called with the table's mutex held.
std::int32_t storeEntry(UserTable& table, const std::string& name, const UserProfileEntry& profile) {
    const std::uint32_t slot = takeFreeSlot(table);
    SlotBlock* block = blockOf(table, slot);
    block->entries[slot % kSlotBlock] = makeEntry(name, profile);
    block->inUse[slot % kSlotBlock] = 1;
    return static_cast<std::int32_t>(slot);
}

// The user's profile entry; cannotOpen with the reason when the profile could not be read.
ProfileResult readProfileEntry(const std::string& name, UserProfileEntry& entry, std::string* failure) {
    // A longer name could not be a profile application; it is a name without an entry.
    if (name.size() > kMaxUserNameLength) return ProfileResult::noSuchUser;
    return loadUserEntry(serverSettings().iniPath, name, entry, failure);
}

}  // namespace

std::int32_t findUser(const std::string& requested, std::optional<std::string>* profileRead) {
    const std::string name = requested == "ftp" ? std::string("anonymous") : requested;
    std::mutex& mutex = userTable().mutex;
    {
        std::lock_guard lock(mutex);
        if (const std::int32_t slot = countLoadedUser(userTable(), name); slot != kNoUser) return slot;
    }
    // The profile is read without the table's lock: a slow or unreachable profile database
    // holds up this login only, not every other USER of the node.
    UserProfileEntry profile;
    std::string failure;
    const ProfileResult read = readProfileEntry(name, profile, &failure);
    if (read == ProfileResult::cannotOpen && failure.empty()) failure = "read error";
    if (profileRead && name.size() <= kMaxUserNameLength)
        *profileRead = read == ProfileResult::cannotOpen ? failure : std::string();
    std::lock_guard lock(mutex);
    // Another connection may have loaded the same user meanwhile: its entry is the one in use.
    if (const std::int32_t slot = countLoadedUser(userTable(), name); slot != kNoUser) return slot;
    if (read != ProfileResult::ok) return kNoUser;
    return storeEntry(userTable(), name, profile);
}

std::int32_t loadUser(const std::string& name) {
    UserProfileEntry profile;
    if (readProfileEntry(name, profile, nullptr) != ProfileResult::ok) return kNoUser;
    return storeEntry(userTable(), name, profile);
}

void releaseUser(std::int32_t userIndex) {
    if (userIndex < 0) return;
    std::lock_guard lock(userTable().mutex);
    UserEntry* entry = entryAt(userTable(), userIndex);
    if (!entry) return;
    if (entry->loginCount.fetch_sub(1, std::memory_order_relaxed) == 1) freeUser(userIndex);
}

void freeUser(std::int32_t userIndex) {
    UserTable& table = userTable();
    if (!entryAt(table, userIndex)) return;
    const auto slot = static_cast<std::uint32_t>(userIndex);
    SlotBlock* block = blockOf(table, slot);
    block->inUse[slot % kSlotBlock] = 0;
    block->entries[slot % kSlotBlock].reset();
    if (slot + 1 != table.count) return;
    while (table.count > 0 && !slotInUse(table, table.count - 1)) --table.count;
    fitStorage(table);
}

DirList splitDirList(const std::string& value) { return splitDirectoryList(value); }

const UserEntry* userEntry(std::int32_t userIndex) { return entryAt(userTable(), userIndex); }

std::optional<std::string> userStoredHash(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    if (!entry) return std::nullopt;
    std::lock_guard lock(entry->hashMutex);
    return entry->password;
}

void replaceLoadedHash(std::int32_t userIndex, const std::string& expected, const std::string& replacement) {
    UserEntry* entry = entryAt(userTable(), userIndex);
    if (!entry) return;
    std::lock_guard lock(entry->hashMutex);
    // The one change made to a loaded entry: the text, never whether there is one.
    if (entry->password && *entry->password == expected) *entry->password = replacement;
}

PasswordKind passwordKind(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    if (!entry) return PasswordKind::required;
    if (entry->guest) return PasswordKind::guest;
    return entry->password ? PasswordKind::required : PasswordKind::none;
}

std::string userName(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? entry->name : std::string(kUnknownUserName);
}

std::string userRootDir(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? entry->rootDir : std::string();
}

std::optional<std::string> userLoginMessage(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? entry->loginMessageFile : std::nullopt;
}

std::uint32_t userMaxLogins(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? static_cast<std::uint32_t>(entry->maxLogins) : 0;
}

std::uint32_t userLoginCount(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? entry->loginCount.load(std::memory_order_relaxed) : 0;
}

UserLimits userLimits(std::int32_t userIndex) {
    const UserEntry* entry = userEntry(userIndex);
    return entry ? entry->limits : UserLimits {};
}

std::uint32_t userTableCapacity() {
    std::lock_guard lock(userTable().mutex);
    return userTable().blockCount * static_cast<std::uint32_t>(kSlotBlock);
}

}  // namespace velmora
