// User entries in the profile file: the application "U" + name and its keys.
#include "common/profile.h"

#include "platform/files.h"
#include "platform/profile_store.h"
#include "platform/program_dir.h"

#include <cstdlib>

namespace velmora {

namespace {

std::optional<std::string> nonEmpty(const std::string& value) {
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string userApplication(const std::string& name) { return "U" + name; }

std::string newFileRefusal(const std::string& path) {
    if (platform::isSharedProfile(path) || platform::fileExists(path)) return {};
    return platform::placeRefusal(path);
}

bool profileOpens(const std::string& profilePath) { return platform::openProfile(profilePath) != nullptr; }

std::string profileReadProblem(const std::string& profilePath) {
    std::string failure;
    auto profile = platform::openProfile(profilePath, &failure);
    if (!profile) return failure.empty() ? std::string("cannot be opened") : failure;
    // Every row is read: a damaged page anywhere in the table shows now, not at some login.
    if (!platform::profileRows(*profile)) return platform::profileFailure(*profile);
    return {};
}

bool userExists(const std::string& profilePath, const std::string& name) {
    auto profile = platform::openProfile(profilePath);
    return profile && platform::profileHasApplication(*profile, userApplication(name));
}

ProfileResult loadUserEntry(const std::string& profilePath, const std::string& name, UserProfileEntry& entry,
                            std::string* failure) {
    auto profile = platform::openProfile(profilePath, failure);
    if (!profile) return ProfileResult::cannotOpen;
    // One read of all the user's keys: for a profile database that is one round trip per
    // login instead of one per key.
    const auto values = platform::profileApplicationValues(*profile, userApplication(name));
    if (!values) {
        if (failure) *failure = platform::profileFailure(*profile);
        return ProfileResult::cannotOpen;
    }
    if (values->empty()) return ProfileResult::noSuchUser;
    entry = UserProfileEntry();
    const auto text = [&values](const char* key) -> std::optional<std::string> {
        for (const auto& [name, value] : *values)
            if (name == key) return value;
        return std::nullopt;
    };
    entry.password = text(kKeyPassword);
    entry.users = std::strtol(text(kKeyUsers).value_or("0").c_str(), nullptr, 10);
    entry.loginMessage = text(kKeyLoginMessage);
    entry.root = text(kKeyRoot).value_or(std::string());
    entry.read = text(kKeyRead).value_or(std::string());
    entry.readDenied = text(kKeyReadDenied).value_or(std::string());
    entry.write = text(kKeyWrite).value_or(std::string());
    entry.writeDenied = text(kKeyWriteDenied).value_or(std::string());
    entry.upload = text(kKeyUpload).value_or(std::string());
    entry.uploadDenied = text(kKeyUploadDenied).value_or(std::string());
    return ProfileResult::ok;
}

std::optional<UserProfileEntry> readUserEntry(const std::string& profilePath, const std::string& name) {
    UserProfileEntry entry;
    if (loadUserEntry(profilePath, name, entry) != ProfileResult::ok) return std::nullopt;
    return entry;
}

bool saveUserEntry(const std::string& profilePath, const std::string& name, const UserProfileEntry& entry) {
    auto profile = platform::openProfile(profilePath);
    if (!profile) return false;
    const std::string app = userApplication(name);
    const std::optional<std::string> users =
        entry.users != 0 ? std::optional<std::string>(std::to_string(entry.users)) : std::nullopt;
    const std::pair<const char*, std::optional<std::string>> keys[] = {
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
    };
    bool ok = true;
    for (const auto& [key, value] : keys) ok = platform::profileWriteString(*profile, app, key, value) && ok;
    return ok;
}

std::vector<std::string> listUsers(const std::string& profilePath) {
    std::vector<std::string> users;
    auto profile = platform::openProfile(profilePath);
    if (!profile) return users;
    for (const auto& app : platform::profileApplications(*profile))
        if (!app.empty() && app.front() == 'U') users.push_back(app.substr(1));
    return users;
}

bool deleteUser(const std::string& profilePath, const std::string& name) {
    auto profile = platform::openProfile(profilePath);
    return profile && platform::profileDeleteApplication(*profile, userApplication(name));
}

ProfileResult changeUserPassword(const std::string& profilePath, const std::string& name,
                                 const std::string& hash) {
    auto profile = platform::openProfile(profilePath);
    if (!profile) return ProfileResult::cannotOpen;
    const std::string app = userApplication(name);
    if (!platform::profileHasApplication(*profile, app))
        return platform::profileFailed(*profile) ? ProfileResult::cannotOpen : ProfileResult::noSuchUser;
    // A write the database refused is no success: the old password would stay in force.
    if (!platform::profileWriteString(*profile, app, kKeyPassword, nonEmpty(hash))) return ProfileResult::cannotOpen;
    return ProfileResult::ok;
}

bool replaceUserPassword(const std::string& profilePath, const std::string& name, const std::string& expected,
                         const std::string& replacement) {
    auto profile = platform::openProfile(profilePath);
    return profile &&
           platform::profileReplaceString(*profile, userApplication(name), kKeyPassword, expected, replacement)
               .value_or(false);
}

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

std::vector<std::string> splitDirectoryList(const std::string& value) {
    std::vector<std::string> entries;
    if (value.empty()) return entries;
    std::size_t start = 0;
    for (;;) {
        const auto colon = value.find(':', start);
        entries.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return entries;
}

std::string joinDirectoryList(const std::vector<std::string>& entries) {
    std::string value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) value += ':';
        value += entries[i];
    }
    return value;
}

}  // namespace velmora
