// User entries in the profile file: the application "U" + name and its keys. Every call
// opens the profile, does its work and closes it again, so the three programs can meet in
// the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/crypt.h"

namespace velmora {

inline constexpr const char* kProfileFileName = "velmorad.ini";
inline constexpr const char* kGuestMarker = "eml";

// Keys of a user application, in the order a save writes them.
inline constexpr const char* kKeyPassword = "pass";
inline constexpr const char* kKeyUsers = "users";
inline constexpr const char* kKeyLoginMessage = "lm";
inline constexpr const char* kKeyRoot = "rt";
inline constexpr const char* kKeyRead = "rd";
inline constexpr const char* kKeyReadDenied = "rd^";
inline constexpr const char* kKeyWrite = "wd";
inline constexpr const char* kKeyWriteDenied = "wd^";
inline constexpr const char* kKeyUpload = "ud";
inline constexpr const char* kKeyUploadDenied = "ud^";
inline constexpr const char* kKeyQuotaBytes = "qb";     // most bytes under the root, decimal
inline constexpr const char* kKeyQuotaFiles = "qf";     // most files under the root
inline constexpr const char* kKeyUploadRate = "ulr";    // KiB/s of the user's uploads
inline constexpr const char* kKeyDownloadRate = "dlr";  // KiB/s of the user's downloads
inline constexpr const char* kKeyId = "id";

std::string userApplication(const std::string& name);

// The daemon's own application, and its key that chooses the hash of new passwords.
inline constexpr const char* kServerApplication = "velmorad";
inline constexpr const char* kKeyHash = "hash";

// A user entry as stored: every text exactly as the profile holds it.
struct UserProfileEntry {
    std::optional<std::string> password;      // absent: no password; "eml": guest; else hash text
    long users = 0;                           // login limit, 0 = none
    std::optional<std::string> loginMessage;  // absent: no login message file
    std::string root;                         // real path; empty = the whole machine
    std::string read, readDenied, write, writeDenied, upload, uploadDenied;  // ":" lists
    // The limits as stored (absent or 0: none); kept as text so a save writes back exactly
    // what it read.
    std::optional<std::string> quotaBytes, quotaFiles, uploadRate, downloadRate;
};

// A limit's value: the decimal number at its start, 0 (no limit) when absent.
std::uint64_t limitValue(const std::optional<std::string>& stored);

// Why a limit's text cannot be stored, or nothing: digits only (the empty text deletes it).
std::optional<std::string> limitProblem(const std::string& key, const std::string& value);

enum class ProfileResult { ok, cannotOpen, noSuchUser };

// Empty, or why a program may not make the profile or text user file at `path` when it is
// not there: a directory of programs (/usr/bin...) is no place for password hashes.
std::string newFileRefusal(const std::string& path);

// True when the profile can be opened (a path that does not exist yet gives an empty one,
// made by the first write).
bool profileOpens(const std::string& profilePath);

// Why the profile cannot be read whole ("file is not a database", "database disk image is
// malformed", an unreachable database...); empty when every row of it can be read.
std::string profileReadProblem(const std::string& profilePath);

bool userExists(const std::string& profilePath, const std::string& name);

// Nothing when the profile cannot be opened or the user does not exist.
std::optional<UserProfileEntry> readUserEntry(const std::string& profilePath, const std::string& name);

// The same, telling the two apart: cannotOpen (with the reason in `failure` when given) when
// the profile could not be opened or read, noSuchUser when it holds no such user.
ProfileResult loadUserEntry(const std::string& profilePath, const std::string& name, UserProfileEntry& entry,
                            std::string* failure = nullptr);

// Writes the keys one at a time in the fixed order; an empty value (no password, limit 0,
// empty text) deletes its key. "id" and unknown keys stay as they are.
bool saveUserEntry(const std::string& profilePath, const std::string& name, const UserProfileEntry& entry);

// A user as stored: each key with its whole value, in the order the keys were written; empty
// when there is no such user. What a program remembers when it reads a user, so that its
// save can tell whether anyone changed the user in the meantime.
using StoredUser = std::vector<std::pair<std::string, std::string>>;

// Nothing when the profile cannot be opened or read (`failure`, when given, says why).
std::optional<StoredUser> readStoredUser(const std::string& profilePath, const std::string& name,
                                         std::string* failure = nullptr);

// The entry as every program reads it, each value cut to what a program takes in.
UserProfileEntry entryOf(const StoredUser& stored);

// The whole length of a stored value that a program reads cut, or nothing when it is read whole.
std::optional<std::size_t> cutLength(const StoredUser& stored, const std::string& key);

// The keys whose value differs between the two, absent on one side included; the user's
// own keys first, in their save order.
std::vector<std::string> changedKeys(const StoredUser& before, const StoredUser& after);

enum class CheckedResult {
    done,     // the user was stored as expected and is now written (or deleted)
    changed,  // the user is stored otherwise than expected: nothing was written
    deleted,  // the user expected is gone: nothing was written
    failed    // the profile could not be opened, read or written: nothing was written
};

struct CheckedChange {
    CheckedResult result = CheckedResult::failed;
    StoredUser now;       // the user as stored when compared (changed, deleted)
    std::string failure;  // why (failed)
};

// Saves like saveUserEntry, but only while the user is stored exactly as `expected` (an
// empty `expected`: while there is no such user). The comparison and the write are one
// transaction, so no change by another program between them is ever overwritten unseen.
CheckedChange saveUserEntryIfUnchanged(const std::string& profilePath, const std::string& name,
                                       const UserProfileEntry& entry, const StoredUser& expected);

// Deletes the user only while it is stored exactly as `expected`, in one transaction too.
CheckedChange deleteUserIfUnchanged(const std::string& profilePath, const std::string& name,
                                    const StoredUser& expected);

// Why a new user cannot be called `name`, or nothing: a ":" (the text user file's
// separator) or a control character (a line end would split its line there).
std::optional<std::string> userNameCharacterProblem(const std::string& name);

// The user names (application names without their "U") in the profile's own order.
std::vector<std::string> listUsers(const std::string& profilePath);

// False when the profile could not be opened or written; `failure` (when given) says why.
bool deleteUser(const std::string& profilePath, const std::string& name, std::string* failure = nullptr);

// Sets "pass" to `hash`, or deletes it when `hash` is empty; only for an existing user.
ProfileResult changeUserPassword(const std::string& profilePath, const std::string& name,
                                 const std::string& hash);

// Sets "pass" to `replacement` only while it still holds `expected` (a password changed in
// the meantime is never overwritten): true when it did.
bool replaceUserPassword(const std::string& profilePath, const std::string& name, const std::string& expected,
                         const std::string& replacement);

// The hash new passwords get in this profile; yescrypt when it cannot be read.
HashChoice readHashChoice(const std::string& profilePath);
bool writeHashChoice(const std::string& profilePath, HashChoice choice);

// The text to store for `password` under the profile's choice of hash (empty when it cannot
// be made): what every program that sets a password stores.
std::string hashForProfile(const std::string& profilePath, const std::string& password);

// A ":" list as the tools see it: no case change, empty entries kept ("a::b" has three).
// An empty value is an empty list.
std::vector<std::string> splitDirectoryList(const std::string& value);
std::string joinDirectoryList(const std::vector<std::string>& entries);

}  // namespace velmora
