// A user record loaded from the profile and turned into the entry a save writes.
#include "editor/user_record.h"

namespace velmora {

namespace {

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

UserRecord loadUserRecord(const std::string& profilePath, const std::optional<std::string>& sourceName) {
    if (!sourceName) return {};
    return recordOf(readStoredUser(profilePath, *sourceName).value_or(StoredUser()));
}

UserRecord recordOf(const StoredUser& stored) {
    UserRecord record;
    if (stored.empty()) return record;
    const UserProfileEntry entry = entryOf(stored);
    setPassword(record, entry.password);
    record.maxLogins = entry.users;
    // Shown in a field, so an absent key and an empty one look alike.
    record.loginMessageFile = entry.loginMessage.value_or(std::string());
    record.rootDir = entry.root;
    record.readDirs = splitDirectoryList(entry.read);
    record.noReadDirs = splitDirectoryList(entry.readDenied);
    record.writeDirs = splitDirectoryList(entry.write);
    record.noWriteDirs = splitDirectoryList(entry.writeDenied);
    record.uploadDirs = splitDirectoryList(entry.upload);
    record.noUploadDirs = splitDirectoryList(entry.uploadDenied);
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
    entry.read = joinDirectoryList(record.readDirs);
    entry.readDenied = joinDirectoryList(record.noReadDirs);
    entry.write = joinDirectoryList(record.writeDirs);
    entry.writeDenied = joinDirectoryList(record.noWriteDirs);
    entry.upload = joinDirectoryList(record.uploadDirs);
    entry.uploadDenied = joinDirectoryList(record.noUploadDirs);
    return entry;
}

}  // namespace velmora
