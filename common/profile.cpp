// User entries in the profile file: the application "U" + name and its keys.
#include "common/profile.h"

#include "platform/files.h"
#include "platform/profile_store.h"
#include "platform/program_dir.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>

namespace velmora {

namespace {

// Translates between user entries and the key/value rows of one profile application per user, and
// handles the password, limit and directory-list texts kept there. Reading goes from the raw rows
// to an entry; saving goes through a single table of keys, which the comparison of two stored
// states uses as well. The checked save and delete reread the rows inside a transaction and act
// only if they still equal what the caller saw earlier. Functions here open the profile anew when
// they need it, so no handle is shared between calls.
std::optional<std::string> nonEmpty(const std::string& value) {
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

// The prefix is what listUsers looks for and strips again: "anna" is stored under "Uanna". Both
// places must change together.
std::string userApplication(const std::string& name) { return "U" + name; }

// An empty result means no objection. A shared profile or a file that already exists skips the
// check of the place, which concerns only files about to be created.
std::string newFileRefusal(const std::string& path) {
    if (platform::isSharedProfile(path) || platform::fileExists(path)) return {};
    return platform::placeRefusal(path);
}

bool profileOpens(const std::string& profilePath) { return platform::openProfile(profilePath) != nullptr; }

// Returns the empty text when the profile opens and reads completely, otherwise a reason that is
// filled in even when the open gave none.
std::string profileReadProblem(const std::string& profilePath) {
    std::string failure;
    auto profile = platform::openProfile(profilePath, &failure);
    if (!profile) return failure.empty() ? std::string("cannot be opened") : failure;
    // Every row is read: a damaged page anywhere in the table shows now, not at some login.
    if (!platform::profileRows(*profile)) return platform::profileFailure(*profile);
    return {};
}

// False also when the profile cannot be opened; loadUserEntry tells the two cases apart.
bool userExists(const std::string& profilePath, const std::string& name) {
    auto profile = platform::openProfile(profilePath);
    return profile && platform::profileHasApplication(*profile, userApplication(name));
}

ProfileResult loadUserEntry(const std::string& profilePath, const std::string& name, UserProfileEntry& entry,
                            std::string* failure) {
    // One read of all the user's keys: for a profile database that is one round trip per
    // login instead of one per key.
    const auto stored = readStoredUser(profilePath, name, failure);
    if (!stored) return ProfileResult::cannotOpen;
    // A user exists by having at least one key, so an empty row list means there is no such user.
    // `entry` is written only on ok.
    if (stored->empty()) return ProfileResult::noSuchUser;
    entry = entryOf(*stored);
    return ProfileResult::ok;
}

// No value means the read failed, while an empty list means the read worked and found no keys.
// Callers depend on that difference.
std::optional<StoredUser> readStoredUser(const std::string& profilePath, const std::string& name,
                                         std::string* failure) {
    auto profile = platform::openProfile(profilePath, failure);
    if (!profile) return std::nullopt;
    auto values = platform::profileStoredValues(*profile, userApplication(name));
    if (!values && failure) *failure = platform::profileFailure(*profile);
    return values;
}

UserProfileEntry entryOf(const StoredUser& stored) {
    // The first row with the key wins, and its value is cut to kProfileValueMax bytes. The rows
    // themselves stay uncut, which lets cutLength report the full size.
    const auto text = [&stored](const char* key) -> std::optional<std::string> {
        for (const auto& [name, value] : stored)
            if (name == key) return value.substr(0, platform::kProfileValueMax);
        return std::nullopt;
    };
    UserProfileEntry entry;
    entry.password = text(kKeyPassword);
    // An absent key counts as "0", the counterpart of keyWrites, which deletes the key when the
    // number is 0.
    entry.users = std::strtol(text(kKeyUsers).value_or("0").c_str(), nullptr, 10);
    entry.loginMessage = text(kKeyLoginMessage);
    entry.root = text(kKeyRoot).value_or(std::string());
    entry.read = text(kKeyRead).value_or(std::string());
    entry.readDenied = text(kKeyReadDenied).value_or(std::string());
    entry.write = text(kKeyWrite).value_or(std::string());
    entry.writeDenied = text(kKeyWriteDenied).value_or(std::string());
    entry.upload = text(kKeyUpload).value_or(std::string());
    entry.uploadDenied = text(kKeyUploadDenied).value_or(std::string());
    entry.quotaBytes = text(kKeyQuotaBytes);
    entry.quotaFiles = text(kKeyQuotaFiles);
    entry.uploadRate = text(kKeyUploadRate);
    entry.downloadRate = text(kKeyDownloadRate);
    return entry;
}

// The full length of a value that entryOf would shorten, or nothing if it fits; a value of exactly
// kProfileValueMax bytes is not cut.
std::optional<std::size_t> cutLength(const StoredUser& stored, const std::string& key) {
    for (const auto& [name, value] : stored)
        if (name == key && value.size() > platform::kProfileValueMax) return value.size();
    return std::nullopt;
}

std::optional<UserProfileEntry> readUserEntry(const std::string& profilePath, const std::string& name) {
    UserProfileEntry entry;
    if (loadUserEntry(profilePath, name, entry) != ProfileResult::ok) return std::nullopt;
    return entry;
}

namespace {

using KeyWrite = std::pair<const char*, std::optional<std::string>>;
// Must equal the number of rows in keyWrites. A surplus row does not compile, but a missing one
// leaves an element whose key is a null pointer, which writeEntry and changedKeys would then use.
constexpr std::size_t kUserKeyCount = 14;

// The keys a save writes, in their order; an empty value deletes its key.
std::array<KeyWrite, kUserKeyCount> keyWrites(const UserProfileEntry& entry) {
    const std::optional<std::string> users =
        entry.users != 0 ? std::optional<std::string>(std::to_string(entry.users)) : std::nullopt;
    return {{
        {kKeyPassword, entry.password ? nonEmpty(*entry.password) : std::nullopt},
        {kKeyUsers, users},
        {kKeyLoginMessage, entry.loginMessage ? nonEmpty(*entry.loginMessage) : std::nullopt},
        // The root is the one key written even when empty: "/" is saved as the empty text.
        {kKeyRoot, entry.root == "/" ? std::optional<std::string>(std::string()) : nonEmpty(entry.root)},
        {kKeyRead, nonEmpty(entry.read)},
        {kKeyReadDenied, nonEmpty(entry.readDenied)},
        {kKeyWrite, nonEmpty(entry.write)},
        {kKeyWriteDenied, nonEmpty(entry.writeDenied)},
        {kKeyUpload, nonEmpty(entry.upload)},
        {kKeyUploadDenied, nonEmpty(entry.uploadDenied)},
        {kKeyQuotaBytes, entry.quotaBytes ? nonEmpty(*entry.quotaBytes) : std::nullopt},
        {kKeyQuotaFiles, entry.quotaFiles ? nonEmpty(*entry.quotaFiles) : std::nullopt},
        {kKeyUploadRate, entry.uploadRate ? nonEmpty(*entry.uploadRate) : std::nullopt},
        {kKeyDownloadRate, entry.downloadRate ? nonEmpty(*entry.downloadRate) : std::nullopt},
    }};
}

bool writeEntry(platform::ProfileFile& profile, const std::string& app, const UserProfileEntry& entry) {
    bool ok = true;
    // The write stands before `&& ok` so that it runs even after an earlier failure; swapped, the
    // first failure would skip all remaining keys. One failed key is enough to make the result
    // false.
    for (const auto& [key, value] : keyWrites(entry)) ok = platform::profileWriteString(profile, app, key, value) && ok;
    return ok;
}

// Sorting by key makes two reads comparable whatever order their rows came in.
std::map<std::string, std::string> keyMap(const StoredUser& stored) { return {stored.begin(), stored.end()}; }

// Reads the user inside the transaction, compares, and lets `write` act only on a match.
CheckedChange changeIfUnchanged(const std::string& profilePath, const std::string& name, const StoredUser& expected,
                                const std::function<bool(platform::ProfileFile&, const std::string&)>& write) {
    CheckedChange change;
    auto profile = platform::openProfile(profilePath, &change.failure);
    if (!profile) {
        if (change.failure.empty()) change.failure = "cannot be opened";
        return change;
    }
    const std::string app = userApplication(name);
    // Separates a read that failed inside the transaction from a comparison that ran, since both
    // end with `committed` false.
    bool compared = false;
    const bool committed = platform::profileTransaction(*profile, [&] {
        auto now = platform::profileStoredValues(*profile, app);
        if (!now) return false;
        compared = true;
        // Handed back to the caller, who can show what is stored now or pass it to changedKeys.
        change.now = std::move(*now);
        // All stored keys take part, including ones keyWrites does not know, and values are
        // compared uncut. If `expected` and the stored rows are both empty they match, so a save
        // can create a user on the condition that none exists yet.
        if (keyMap(change.now) != keyMap(expected)) {
            change.result = change.now.empty() ? CheckedResult::deleted : CheckedResult::changed;
            // False ends the transaction without a write. The result set above is neither done nor
            // failed, so the code after the transaction leaves it as it is.
            return false;
        }
        return write(*profile, app);
    });
    if (committed) {
        change.result = CheckedResult::done;
    } else if (!compared || change.result == CheckedResult::failed) {
        // Reached when the rows could not be read or the write was refused. A mismatch does not
        // come here, because it is no profile failure and needs no failure text.
        change.result = CheckedResult::failed;
        change.failure = platform::profileFailure(*profile);
        if (change.failure.empty()) change.failure = "the profile could not be written";
    }
    return change;
}

}  // namespace

// Writes over whatever is stored, without comparing. Keys outside keyWrites are not touched.
bool saveUserEntry(const std::string& profilePath, const std::string& name, const UserProfileEntry& entry) {
    auto profile = platform::openProfile(profilePath);
    return profile && writeEntry(*profile, userApplication(name), entry);
}

CheckedChange saveUserEntryIfUnchanged(const std::string& profilePath, const std::string& name,
                                       const UserProfileEntry& entry, const StoredUser& expected) {
    return changeIfUnchanged(profilePath, name, expected, [&entry](platform::ProfileFile& profile, const std::string& app) {
        return writeEntry(profile, app, entry);
    });
}

// Removes the whole application, including keys that keyWrites does not know; the comparison
// covers those too, so a change to one of them stops the deletion.
CheckedChange deleteUserIfUnchanged(const std::string& profilePath, const std::string& name,
                                    const StoredUser& expected) {
    return changeIfUnchanged(profilePath, name, expected, [](platform::ProfileFile& profile, const std::string& app) {
        return platform::profileDeleteApplication(profile, app);
    });
}

// Names the keys that were added, removed or given another value: first the known ones in the
// order a save writes them, then the others in alphabetical order.
std::vector<std::string> changedKeys(const StoredUser& before, const StoredUser& after) {
    const auto was = keyMap(before);
    const auto is = keyMap(after);
    std::vector<std::string> keys;
    const auto differs = [&](const std::string& key) {
        const auto a = was.find(key);
        const auto b = is.find(key);
        // Present on one side only counts as a difference, even if the value there is the empty
        // text.
        if ((a == was.end()) != (b == is.end())) return true;
        return a != was.end() && a->second != b->second;
    };
    // An empty entry serves here only for the key names; its values are ignored.
    for (const KeyWrite& write : keyWrites({}))
        if (differs(write.first)) keys.emplace_back(write.first);
    // The union of both key sets. Which side's value it holds does not matter, because differs()
    // looks up both originals.
    std::map<std::string, std::string> every = was;
    every.insert(is.begin(), is.end());
    for (const auto& entry : every)
        if (std::find(keys.begin(), keys.end(), entry.first) == keys.end() && differs(entry.first))
            keys.push_back(entry.first);
    return keys;
}

// Reads leading digits only: "10MB" gives 10, and "abc" or an absent value gives 0. A number too
// large for 64 bits becomes UINT64_MAX instead of wrapping round to a small limit.
std::uint64_t limitValue(const std::optional<std::string>& stored) {
    if (!stored) return 0;
    std::uint64_t value = 0;
    for (const char c : *stored) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since the product itself could wrap. With value
        // 1844674407370955161, digit 5 still fits and gives exactly UINT64_MAX, while digit 6
        // lowers the bound to 1844674407370955160 and saturates.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// No value means the text is acceptable, which includes the empty one. The length test counts
// leading zeros, so twenty zeros are refused.
std::optional<std::string> limitProblem(const std::string& key, const std::string& value) {
    constexpr std::size_t kLimitDigits = 19;  // below 2^63: every program can add to it
    if (value.find_first_not_of("0123456789") != std::string::npos)
        return key + ": \"" + value + "\" is no whole number (digits only; empty or 0 for no limit)";
    if (value.size() > kLimitDigits) return key + ": \"" + value + "\" has more than 19 digits";
    return std::nullopt;
}

std::optional<std::string> userNameCharacterProblem(const std::string& name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(name.begin(), name.end(), control)) return std::string("a user name cannot hold control characters");
    // The text user file writes "user:name:hash:": a ":" in the name would shift every field.
    if (name.find(':') != std::string::npos) return std::string("a user name cannot hold \":\"");
    return std::nullopt;
}

// The list is also empty when the profile cannot be opened. Applications with another first
// letter, such as the usage counters, are left out.
std::vector<std::string> listUsers(const std::string& profilePath) {
    std::vector<std::string> users;
    auto profile = platform::openProfile(profilePath);
    if (!profile) return users;
    for (const auto& app : platform::profileApplications(*profile))
        if (!app.empty() && app.front() == 'U') users.push_back(app.substr(1));
    return users;
}

bool deleteUser(const std::string& profilePath, const std::string& name, std::string* failure) {
    auto profile = platform::openProfile(profilePath, failure);
    if (profile && platform::profileDeleteApplication(*profile, userApplication(name))) return true;
    // Asks the profile only if it was opened; otherwise the reason from openProfile stays in
    // place.
    if (failure && profile) *failure = platform::profileFailure(*profile);
    if (failure && failure->empty()) *failure = "cannot be opened";
    return false;
}

// Changes the password key alone and refuses to do so for a user without an entry. An empty `hash`
// deletes the key, so a caller must check the result of hashForProfile, which is empty on failure,
// before passing it on.
ProfileResult changeUserPassword(const std::string& profilePath, const std::string& name,
                                 const std::string& hash) {
    auto profile = platform::openProfile(profilePath);
    if (!profile) return ProfileResult::cannotOpen;
    const std::string app = userApplication(name);
    // The lookup answers false for a failed read as well, so the failure state decides between an
    // unreadable profile and a missing user.
    if (!platform::profileHasApplication(*profile, app))
        return platform::profileFailed(*profile) ? ProfileResult::cannotOpen : ProfileResult::noSuchUser;
    // A write the database refused is no success: the old password would stay in force.
    if (!platform::profileWriteString(*profile, app, kKeyPassword, nonEmpty(hash))) return ProfileResult::cannotOpen;
    return ProfileResult::ok;
}

// Replaces the password text only where it still equals `expected`, so a password changed in the
// meantime is kept. False covers a failed open, a failed replacement and a text that no longer
// matches.
bool replaceUserPassword(const std::string& profilePath, const std::string& name, const std::string& expected,
                         const std::string& replacement) {
    auto profile = platform::openProfile(profilePath);
    return profile &&
           platform::profileReplaceString(*profile, userApplication(name), kKeyPassword, expected, replacement)
               .value_or(false);
}

// An unreadable profile gives yescrypt, the same answer as an absent or unknown value.
HashChoice readHashChoice(const std::string& profilePath) {
    auto profile = platform::openProfile(profilePath);
    if (!profile) return HashChoice::yescrypt;
    return hashChoiceOf(platform::profileQueryString(*profile, kServerApplication, kKeyHash));
}

bool writeHashChoice(const std::string& profilePath, HashChoice choice) {
    auto profile = platform::openProfile(profilePath);
    return profile &&
           platform::profileWriteString(*profile, kServerApplication, kKeyHash, std::string(hashChoiceName(choice)));
}

std::string hashForProfile(const std::string& profilePath, const std::string& password) {
    return newPasswordHash(password, readHashChoice(profilePath));
}

// The empty text gives no entries, but empty parts inside a text are kept: "a::b" gives "a", ""
// and "b", and "a:" gives "a" and "".
std::vector<std::string> splitDirectoryList(const std::string& value) {
    std::vector<std::string> entries;
    if (value.empty()) return entries;
    std::size_t start = 0;
    for (;;) {
        const auto colon = value.find(':', start);
        // For the last part `colon` is npos, so the count is larger than what remains and substr
        // stops at the end of the text.
        entries.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return entries;
}

// Undoes splitDirectoryList as long as no entry contains ":". A list holding one empty entry joins
// to the empty text, which splits back into no entries.
std::string joinDirectoryList(const std::vector<std::string>& entries) {
    std::string value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) value += ':';
        value += entries[i];
    }
    return value;
}

}  // namespace velmora
