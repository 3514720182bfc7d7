// The values of one user while its dialog is open, and their way in and out of the profile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/profile.h"

namespace velmora {

enum class PasswordState { none, guest, text };

struct UserRecord {
    std::string name;  // the name the entry is saved under
    PasswordState password = PasswordState::none;
    std::string passwordText;  // the stored hash text when `password` is text; empty: none typed yet
    std::optional<std::string> loginMessageFile;
    long maxLogins = 0;  // 0 = no limit
    std::vector<std::string> readDirs, noReadDirs, writeDirs, noWriteDirs, uploadDirs, noUploadDirs;
    std::optional<std::string> rootDir;
    // The limits as stored, digits only; nothing: the key is absent (no limit).
    std::optional<std::string> quotaBytes, quotaFiles, uploadRate, downloadRate;

    bool operator==(const UserRecord&) const = default;
};

// The record of a user as stored (values cut as every program reads them); a blank one for
// an empty `stored`. The name is left empty for the caller.
UserRecord recordOf(const StoredUser& stored);

// The list keys of a record, each with the record's list it fills.
struct ListKey {
    const char* key;
    std::vector<std::string> UserRecord::*list;
};
inline constexpr ListKey kListKeys[] = {
    {kKeyRead, &UserRecord::readDirs},     {kKeyReadDenied, &UserRecord::noReadDirs},
    {kKeyWrite, &UserRecord::writeDirs},   {kKeyWriteDenied, &UserRecord::noWriteDirs},
    {kKeyUpload, &UserRecord::uploadDirs}, {kKeyUploadDenied, &UserRecord::noUploadDirs},
};

// The limit keys of a record, each with the record's text it fills.
struct LimitKey {
    const char* key;
    std::optional<std::string> UserRecord::*value;
};
inline constexpr LimitKey kLimitKeys[] = {
    {kKeyQuotaBytes, &UserRecord::quotaBytes},
    {kKeyQuotaFiles, &UserRecord::quotaFiles},
    {kKeyUploadRate, &UserRecord::uploadRate},
    {kKeyDownloadRate, &UserRecord::downloadRate},
};

// A user as Add opens it: "Normal" with a password still to be typed, nothing else. An
// account without a password is only ever the administrator's explicit choice.
UserRecord newUserRecord();

// The entry a save writes: every none and every empty list becomes a key to delete; a root
// of the empty text stays a key with an empty value.
UserProfileEntry toProfileEntry(const UserRecord& record);

}  // namespace velmora
