// Checking and applying velmadm's "key=value" arguments to a user record.
#include "admin/user_changes.h"

#include <algorithm>
#include <cctype>

#include "common/profile.h"
#include "editor/field_text.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// Turns "key=value" texts into checked changes of a user record and judges whole records before
// they are saved. applyChange splits the text and hands a copy of the record to applyKey, which
// picks the setter for the key; roots and lists go through the same editor helpers that
// asEditorCollects uses for stored ones. An Error holds a text when something was refused, so an
// empty one means success. saveProblem and writesNothing look at the finished record, so they
// belong after the last change.
constexpr long kMaxLoginLimit = 999;  // the editor's spin button stops there

using Error = std::optional<std::string>;

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// A real path as the daemon resolves it: "/", a drive letter, then nothing or "/..." .
bool isDrivePath(const std::string& path) {
    // "/c" and "/c/dir" pass, "/cd" fails at its third character, and "/" is too short to hold a
    // drive letter.
    return path.size() >= 2 && path[0] == '/' && isLetter(path[1]) && (path.size() == 2 || path[2] == '/');
}

// A login message file: a platform path ("c:\msg\hi.txt", "c:/msg/hi.txt") as the editor
// stores it, or an absolute host path, which the daemon reads as it is.
bool isMessagePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return true;
    return path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

Error notDrivePath(const std::string& key, const std::string& path) {
    return key + ": \"" + path + "\" is no drive path (write /c/dir: a slash, the drive letter, the path)";
}

Error setPassword(UserRecord& record, const std::string& value) {
    if (value == "none") {
        record.password = PasswordState::none;
    } else if (value == "guest" || value == kGuestMarker) {
        record.password = PasswordState::guest;
    } else {
        // SECURITY: a password never comes from the command line, where other users read it.
        // Guarded by test_velmadm.py::test_bad_input_is_refused_and_changes_nothing.
        return std::string("pass: give none or guest; a password is set with: velmadm passwd NAME");
    }
    // The old hash goes with the old state, so a record set to none or guest carries no leftover
    // hash.
    record.passwordText.clear();
    return std::nullopt;
}

Error setLimit(UserRecord& record, const std::string& value) {
    // The bound of three digits also keeps std::stol below from throwing out_of_range; "007" is
    // accepted as 7, while "", "-1" and "1000" are refused.
    const bool digits = !value.empty() && value.size() <= 3 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::string("users: give a number from 0 (no limit) to 999");
    record.maxLogins = std::stol(value);
    if (record.maxLogins > kMaxLoginLimit) return std::string("users: give a number from 0 (no limit) to 999");
    return std::nullopt;
}

Error setLoginMessage(UserRecord& record, const std::string& value) {
    if (!value.empty() && !isMessagePath(value))
        return "lm: \"" + value + "\" is no drive path (write c:/dir/file.txt or an absolute path)";
    record.loginMessageFile = value.empty() ? std::nullopt : std::optional<std::string>(value);
    return std::nullopt;
}

Error setRoot(UserRecord& record, const std::string& value) {
    const std::optional<std::string> root = rootFromField(value);
    // The converted root is tested, but the message quotes the value as typed. An absent or empty
    // result needs no drive letter and passes.
    if (root && !root->empty() && !isDrivePath(*root)) return notDrivePath("rt", value);
    record.rootDir = root;
    return std::nullopt;
}

// The list as the editor's list page makes it: one entry per line there, ":" here.
Error setList(std::vector<std::string>& list, const std::string& key, const std::string& value) {
    std::string lines = value;
    // Since ":" separates entries, a drive cannot be written with one here: "rd=c:/dir" becomes
    // "c" and "/dir", and "c" is refused.
    std::replace(lines.begin(), lines.end(), ':', '\n');
    const std::optional<std::string> joined = listValueFromEditor(lines);
    std::vector<std::string> entries = joined ? splitDirectoryList(*joined) : std::vector<std::string>();
    for (const auto& entry : entries)
        if (!entry.empty() && !isDrivePath(entry)) return notDrivePath(key, entry);
    list = std::move(entries);
    return std::nullopt;
}

std::vector<std::string>* listOf(UserRecord& record, const std::string& key) {
    for (const ListKey& list : kListKeys)
        if (key == list.key) return &(record.*list.list);
    return nullptr;
}

// Gives a pointer to member, so the lookup needs no record; a null one tests false in applyKey.
std::optional<std::string> UserRecord::*limitOf(const std::string& key) {
    for (const LimitKey& limit : kLimitKeys)
        if (key == limit.key) return limit.value;
    return nullptr;
}

// A limit of digits; the empty text removes the key (no limit).
Error setLimitKey(std::optional<std::string>& limit, const std::string& key, const std::string& value) {
    if (auto problem = limitProblem(key, value)) return problem;
    limit = value.empty() ? std::nullopt : std::optional<std::string>(value);
    return std::nullopt;
}

Error applyKey(UserRecord& record, const std::string& key, const std::string& value) {
    if (key == kKeyPassword) return setPassword(record, value);
    if (key == kKeyUsers) return setLimit(record, value);
    if (key == kKeyLoginMessage) return setLoginMessage(record, value);
    if (key == kKeyRoot) return setRoot(record, value);
    if (auto* list = listOf(record, key)) return setList(*list, key, value);
    if (auto limit = limitOf(key)) return setLimitKey(record.*limit, key, value);
    // Keys added to kListKeys or kLimitKeys are recognised above without further code, but the key
    // list in this text is written by hand and has to follow.
    return "unknown key \"" + key + "\" (keys: pass users lm rt rd rd^ wd wd^ ud ud^ qb qf ulr dlr)";
}

}  // namespace

std::optional<std::string> nameProblem(const std::string& name) {
    if (name.empty()) return std::string("a user name cannot be empty");
    if (name.size() > kAdminNameMax) return "the user name \"" + name + "\" is longer than 32 characters";
    return userNameCharacterProblem(name);
}

void asEditorCollects(UserRecord& record) {
    if (record.loginMessageFile && record.loginMessageFile->empty()) record.loginMessageFile.reset();
    record.rootDir = rootFromField(record.rootDir.value_or(""));
    for (auto* list : {&record.readDirs, &record.noReadDirs, &record.writeDirs, &record.noWriteDirs,
                       &record.uploadDirs, &record.noUploadDirs}) {
        // Ends in the same two helpers as setList, so stored lists and lists given as arguments
        // take the same form.
        const std::optional<std::string> value = listValueFromEditor(listEditorText(*list));
        *list = value ? splitDirectoryList(*value) : std::vector<std::string>();
    }
}

std::optional<std::string> saveProblem(const UserRecord& record) {
    // SECURITY: a save writes an empty hash as no "pass" key, which would let anyone in.
    // Guarded by test_velmadm.py::test_a_user_whose_stored_hash_is_empty_is_not_saved_open.
    if (record.password == PasswordState::text && record.passwordText.empty())
        return record.name + ": the stored password is empty; set one with passwd, or give pass=none";
    return std::nullopt;
}

std::optional<std::string> applyChange(UserRecord& record, const std::string& argument) {
    // The first "=" splits, so a value may hold more of them: "lm=/m/a=b" gives the key "lm" and
    // the value "/m/a=b".
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) return "\"" + argument + "\" is no key=value";
    const std::string key = argument.substr(0, equals);
    const std::string value = argument.substr(equals + 1);
    if (value.size() > platform::kProfileValueMax)
        return key + ": the value is longer than " + std::to_string(platform::kProfileValueMax) + " characters";
    // The setters work on a copy that replaces the record only after success. Changes accepted by
    // earlier calls stay in the record, so a caller with several arguments must not save after an
    // error.
    UserRecord changed = record;
    if (Error error = applyKey(changed, key, value)) return error;
    record = std::move(changed);
    return std::nullopt;
}

bool writesNothing(const UserRecord& record) {
    // Asking toProfileEntry keeps this test in step with what a save writes. A field added to
    // UserProfileEntry has to join the condition below, or a user with that key alone would count
    // as empty.
    const UserProfileEntry entry = toProfileEntry(record);
    return !entry.password && entry.users == 0 && !entry.loginMessage && entry.root.empty() && entry.read.empty() &&
           entry.readDenied.empty() && entry.write.empty() && entry.writeDenied.empty() && entry.upload.empty() &&
           entry.uploadDenied.empty() && !entry.quotaBytes && !entry.quotaFiles && !entry.uploadRate &&
           !entry.downloadRate;
}

bool setsPasswordKey(const std::vector<std::string>& arguments) {
    // The "=" is part of the prefix, so "passwd=x" does not match; "pass=none" counts as set just
    // like "pass=guest".
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument.rfind("pass=", 0) == 0; });
}

}  // namespace velmora
