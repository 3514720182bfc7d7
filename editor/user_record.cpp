// A user record loaded from the profile and turned into the entry a save writes.
#include "editor/user_record.h"

#include <utility>

namespace velmora {

namespace {

// Each ":" list of the stored entry with the record's list of its entries.
constexpr std::pair<std::string UserProfileEntry::*, std::vector<std::string> UserRecord::*> kEntryLists[] = {
    {&UserProfileEntry::read, &UserRecord::readDirs},     {&UserProfileEntry::readDenied, &UserRecord::noReadDirs},
    {&UserProfileEntry::write, &UserRecord::writeDirs},   {&UserProfileEntry::writeDenied, &UserRecord::noWriteDirs},
    {&UserProfileEntry::upload, &UserRecord::uploadDirs}, {&UserProfileEntry::uploadDenied, &UserRecord::noUploadDirs},
};

// Each limit of the stored entry with the record's text of it: carried as stored, so a save
// that did not touch a limit writes back exactly what it read, an absent key stays absent.
constexpr std::pair<std::optional<std::string> UserProfileEntry::*, std::optional<std::string> UserRecord::*>
    kEntryLimits[] = {
        {&UserProfileEntry::quotaBytes, &UserRecord::quotaBytes},
        {&UserProfileEntry::quotaFiles, &UserRecord::quotaFiles},
        {&UserProfileEntry::uploadRate, &UserRecord::uploadRate},
        {&UserProfileEntry::downloadRate, &UserRecord::downloadRate},
};

void setPassword(UserRecord& record, const std::optional<std::string>& stored) {
    if (!stored) {
        record.password = PasswordState::none;
    } else if (*stored == kGuestMarker) {
        record.password = PasswordState::guest;
    } else {
        record.password = PasswordState::text;
        record.passwordText = *stored;
    }
}

}  // namespace

UserRecord recordOf(const StoredUser& stored) {
    UserRecord record;
    if (stored.empty()) return record;
    const UserProfileEntry entry = entryOf(stored);
    setPassword(record, entry.password);
    record.maxLogins = entry.users;
    // Shown in a field, so an absent key and an empty one look alike.
    record.loginMessageFile = entry.loginMessage.value_or(std::string());
    record.rootDir = entry.root;
    for (const auto& [text, list] : kEntryLists) record.*list = splitDirectoryList(entry.*text);
    for (const auto& [text, value] : kEntryLimits) record.*value = entry.*text;
    return record;
}

UserRecord newUserRecord() {
    UserRecord record;
    record.password = PasswordState::text;
    return record;
}

UserProfileEntry toProfileEntry(const UserRecord& record) {
    UserProfileEntry entry;
    switch (record.password) {
        case PasswordState::none: break;
        case PasswordState::guest: entry.password = std::string(kGuestMarker); break;
        case PasswordState::text: entry.password = record.passwordText; break;
    }
    entry.users = record.maxLogins;
    entry.loginMessage = record.loginMessageFile;
    // The profile entry spells "delete the key" as "" and "the empty text" as "/".
    if (record.rootDir) entry.root = record.rootDir->empty() ? std::string("/") : *record.rootDir;
    for (const auto& [text, list] : kEntryLists) entry.*text = joinDirectoryList(record.*list);
    for (const auto& [text, value] : kEntryLimits) entry.*text = record.*value;
    return entry;
}

}  // namespace velmora
