// Quota checks and counting against the usage counters in the profile.
#include "daemon/users/disk_quota.h"

#include "common/disk_usage.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"

namespace velmora {

namespace {

// The counters may lag behind the disk and even run below what is there: a room below 0 is
// none.
std::int64_t signedOf(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

}  // namespace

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
    const auto usage = readUsage(serverSettings().iniPath, userName(userIndex));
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
    addUsage(serverSettings().iniPath, userName(userIndex), plan.keptChange + signedOf(received), plan.fileChange);
}

void countRemovedFile(std::int32_t userIndex, std::uint64_t bytes) {
    if (!quotaCounted(userIndex)) return;
    addUsage(serverSettings().iniPath, userName(userIndex), -signedOf(bytes), -1);
}

std::optional<std::uint64_t> quotaBytesLeft(std::int32_t userIndex) {
    const UserLimits limits = userLimits(userIndex);
    if (limits.quotaBytes == 0) return std::nullopt;
    const auto usage = readUsage(serverSettings().iniPath, userName(userIndex));
    if (!usage) return std::nullopt;
    return usage->bytes >= limits.quotaBytes ? 0 : limits.quotaBytes - usage->bytes;
}

}  // namespace velmora
