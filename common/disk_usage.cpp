// The quota counters in the profile, and the recount from the disk.
#include "common/disk_usage.h"

#include "common/profile.h"
#include "platform/drives.h"
#include "platform/profile_store.h"
#include "platform/tree_usage.h"

#include <cstdlib>

namespace velmora {

namespace {

// Keeps a byte counter and a file counter per user as decimal texts in one profile application,
// and reads, adjusts or replaces them. Adjustments and replacements run in a transaction, so the
// two counters of a user change together. A recount loads the user's entry, turns its root into a
// drive path and then a host path, measures that tree, and hands the totals to the same function
// that stores absolute values.
std::string bytesKey(const std::string& name) { return name + ":bytes"; }
std::string filesKey(const std::string& name) { return name + ":files"; }

// Absent, negative and non-numeric texts all give 0, and digits are read up to the first other
// character: "12abc" gives 12, "-5" gives 0.
std::uint64_t counter(const std::optional<std::string>& value) {
    if (!value) return 0;
    const long long number = std::strtoll(value->c_str(), nullptr, 10);
    return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

// "/c/srv/ftp" (the root as the profile holds it) to "c:/srv/ftp".
std::string platformForm(const std::string& root) {
    // A text that does not start with "/" passes through as it is. The bare drive "/c" has nothing
    // after its letter, so a "/" is supplied and the result is "c:/".
    if (root.size() < 2 || root[0] != '/') return root;
    return root.substr(1, 1) + ":" + (root.size() > 2 ? root.substr(2) : std::string("/"));
}

}  // namespace

std::optional<DiskUsage> readUsage(const std::string& profilePath, const std::string& name, std::string* failure) {
    auto profile = platform::openProfile(profilePath, failure);
    if (!profile) return std::nullopt;
    DiskUsage usage;
    usage.bytes = counter(platform::profileQueryString(*profile, kUsageApplication, bytesKey(name)));
    usage.files = counter(platform::profileQueryString(*profile, kUsageApplication, filesKey(name)));
    // A failed query yields no value, which counter() turns into 0, so without this check an
    // unreadable profile would look like an empty account.
    if (platform::profileFailed(*profile)) {
        if (failure) *failure = platform::profileFailure(*profile);
        return std::nullopt;
    }
    return usage;
}

bool addUsages(const std::string& profilePath, const std::vector<UsageChange>& changes) {
    auto profile = platform::openProfile(profilePath);
    if (!profile) return false;
    return platform::profileTransaction(*profile, [&] {
        // A part that is 0 costs no write. The first addition that fails ends the loop with false,
        // which makes the whole batch fail.
        for (const UsageChange& change : changes) {
            if (change.bytes != 0 &&
                !platform::profileAddCount(*profile, kUsageApplication, bytesKey(change.name), change.bytes))
                return false;
            if (change.files != 0 &&
                !platform::profileAddCount(*profile, kUsageApplication, filesKey(change.name), change.files))
                return false;
        }
        return true;
    });
}

bool storeUsage(const std::string& profilePath, const std::string& name, const DiskUsage& usage,
                std::string* failure) {
    auto profile = platform::openProfile(profilePath, failure);
    if (!profile) return false;
    const bool stored = platform::profileTransaction(*profile, [&] {
        return platform::profileWriteString(*profile, kUsageApplication, bytesKey(name), std::to_string(usage.bytes)) &&
               platform::profileWriteString(*profile, kUsageApplication, filesKey(name), std::to_string(usage.files));
    });
    if (!stored && failure) *failure = platform::profileFailure(*profile);
    return stored;
}

bool rescanUsage(const std::string& profilePath, const std::string& name, DiskUsage& usage, std::string& failure) {
    UserProfileEntry entry;
    switch (loadUserEntry(profilePath, name, entry, &failure)) {
        // For cannotOpen the reason is already in `failure`, filled by loadUserEntry; only the
        // missing user needs a text made here.
        case ProfileResult::ok: break;
        case ProfileResult::noSuchUser: failure = "no user \"" + name + "\""; return false;
        case ProfileResult::cannotOpen: return false;
    }
    // A whole-machine user has no root to count: its quota would be the whole disk's.
    if (entry.root.empty() || entry.root == "/") {
        failure = name + " has no root of its own (rt), so there is nothing to count";
        return false;
    }
    const auto host = platform::toHostPath(platform::driveMap(), platformForm(entry.root));
    if (!host) {
        failure = "the root " + entry.root + " of " + name + " is on no drive of VELMORAD_DRIVES";
        return false;
    }
    platform::TreeUsage counted;
    if (!platform::measureTree(*host, counted, failure)) {
        failure = "cannot read " + *host + ": " + failure;
        return false;
    }
    // Assigned only after the whole tree was measured, so a failed count leaves the caller's value
    // alone. When only the store fails, `usage` already holds the new totals.
    usage = {counted.bytes, counted.files};
    return storeUsage(profilePath, name, usage, &failure);
}

}  // namespace velmora
