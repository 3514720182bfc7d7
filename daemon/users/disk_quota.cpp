// Quota checks and counting against the usage counters in the profile.
#include "daemon/users/disk_quota.h"

#include <map>
#include <mutex>
#include <vector>

#include "common/disk_usage.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"
#include "platform/threads.h"

namespace velmora {

namespace {

// The counters may lag behind the disk and even run below what is there: a room below 0 is
// none.
std::int64_t signedOf(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

constexpr unsigned kFlushMs = 250;

struct Pending {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
};

struct PendingCounts {
    std::mutex mutex;                  // guards all below
    std::map<std::string, Pending> byUser;
    bool flusherStarted = false;
};

// Never destroyed: a connection thread may still count while the process ends.
PendingCounts& pending() {
    static PendingCounts* counts = new PendingCounts;
    return *counts;
}

void flushLoop() {
    for (;;) {
        platform::sleepMilliseconds(kFlushMs);
        flushQuotaCounts();
    }
}

void countChange(const std::string& name, std::int64_t bytes, std::int64_t files) {
    PendingCounts& counts = pending();
    const std::lock_guard lock(counts.mutex);
    Pending& change = counts.byUser[name];
    change.bytes += bytes;
    change.files += files;
    if (!counts.flusherStarted)
        counts.flusherStarted = platform::startDetachedThread(flushLoop, platform::kHelperThreadStack);
}

// The usage as this daemon knows it: the profile's counters and its changes not yet written.
std::optional<DiskUsage> currentUsage(const std::string& name) {
    auto usage = readUsage(serverSettings().iniPath, name);
    if (!usage) return usage;
    PendingCounts& counts = pending();
    const std::lock_guard lock(counts.mutex);
    const auto found = counts.byUser.find(name);
    if (found == counts.byUser.end()) return usage;
    const auto add = [](std::uint64_t value, std::int64_t change) {
        return change < 0 && static_cast<std::uint64_t>(-change) > value ? 0 : value + static_cast<std::uint64_t>(change);
    };
    usage->bytes = add(usage->bytes, found->second.bytes);
    usage->files = add(usage->files, found->second.files);
    return usage;
}

}  // namespace

void flushQuotaCounts() {
    PendingCounts& counts = pending();
    std::map<std::string, Pending> taken;
    {
        const std::lock_guard lock(counts.mutex);
        taken.swap(counts.byUser);
    }
    if (taken.empty()) return;
    std::vector<UsageChange> changes;
    for (const auto& [name, change] : taken) changes.push_back({name, change.bytes, change.files});
    if (addUsages(serverSettings().iniPath, changes)) return;
    // The profile could not be written (a database away): the changes wait for the next try.
    const std::lock_guard lock(counts.mutex);
    for (const auto& [name, change] : taken) {
        Pending& back = counts.byUser[name];
        back.bytes += change.bytes;
        back.files += change.files;
    }
}

bool quotaCounted(std::int32_t userIndex) { return userLimits(userIndex).hasQuota(); }

QuotaVerdict planUploadQuota(std::int32_t userIndex, std::int64_t previousLength, std::int64_t keptLength,
                             bool newFile, std::uint64_t announced, UploadQuota& plan) {
    plan = {};
    const UserLimits limits = userLimits(userIndex);
    if (!limits.hasQuota()) return QuotaVerdict::fits;
    plan.counted = true;
    plan.keptChange = keptLength - previousLength;
    plan.fileChange = newFile ? 1 : 0;
    // Counters that cannot be read do not stop the upload (a profile database that is away
    // stops logins, not the sessions already in); its change is counted when it is back.
    const auto usage = currentUsage(userName(userIndex));
    if (!usage) return QuotaVerdict::fits;
    if (limits.quotaFiles != 0 && newFile && usage->files >= limits.quotaFiles) return QuotaVerdict::noFiles;
    if (limits.quotaBytes == 0) return QuotaVerdict::fits;
    // What the file may still receive: the limit, less what is used and what the file keeps,
    // plus what it had (a replaced file's bytes are given back).
    const std::int64_t room = signedOf(limits.quotaBytes) - signedOf(usage->bytes) - plan.keptChange;
    if (room < 0 || (announced > 0 && announced > static_cast<std::uint64_t>(room))) return QuotaVerdict::noRoom;
    plan.allowance = static_cast<std::uint64_t>(room);
    return QuotaVerdict::fits;
}

void countKeptUpload(std::int32_t userIndex, const UploadQuota& plan, std::uint64_t received) {
    if (!plan.counted) return;
    countChange(userName(userIndex), plan.keptChange + signedOf(received), plan.fileChange);
}

void countRemovedFile(std::int32_t userIndex, std::uint64_t bytes) {
    if (!quotaCounted(userIndex)) return;
    countChange(userName(userIndex), -signedOf(bytes), -1);
}

std::optional<std::uint64_t> quotaBytesLeft(std::int32_t userIndex) {
    const UserLimits limits = userLimits(userIndex);
    if (limits.quotaBytes == 0) return std::nullopt;
    const auto usage = currentUsage(userName(userIndex));
    if (!usage) return std::nullopt;
    return usage->bytes >= limits.quotaBytes ? 0 : limits.quotaBytes - usage->bytes;
}

}  // namespace velmora
