// The quotas of a session's user (profile keys "qb" and "qf"): the counters in the profile
// (common/disk_usage.h) are read before an upload starts and changed once it is kept, and
// after DELE. Only users with a limit are counted; the counters of a user given a limit
// later are set by `velmadm quota-scan`.
//
// The changes are gathered in memory and written a quarter of a second later, all users'
// in one transaction: a profile file pays one sync per flush, not one per upload (which
// cost 30 ms on a plain disk). This daemon's own sessions see its changes at once (what is
// not yet written is added to what is read); other nodes see them after the flush. Sessions
// of one user on several nodes read the counters each for itself, so uploads at once may
// together cross the limit by what they carry: the usage is eventually consistent, never
// lost while the daemon ends in order (the shut-down flushes); a crash loses at most the
// last quarter second, which `velmadm quota-scan` counts again.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// What an upload may do under the user's quota, made before it starts.
struct UploadQuota {
    bool counted = false;                   // the user has a quota: the counters change
    std::uint64_t allowance = UINT64_MAX;   // bytes the upload may receive before it crosses
    std::int64_t keptChange = 0;            // bytes the file keeps minus those it had
    std::int64_t fileChange = 0;            // 1 for a new file
};

enum class QuotaVerdict { fits, noRoom, noFiles };

// `previousLength`: the file's bytes before the command (0 for a new file); `keptLength`:
// those of them the upload keeps (an append's, a restart's offset); `announced`: the size
// from ALLO, 0 when unknown. A verdict other than `fits` refuses the upload before it starts.
QuotaVerdict planUploadQuota(std::int32_t userIndex, std::int64_t previousLength, std::int64_t keptLength,
                             bool newFile, std::uint64_t announced, UploadQuota& plan);

// The upload was kept with `received` bytes.
void countKeptUpload(std::int32_t userIndex, const UploadQuota& plan, std::uint64_t received);

// A file of `bytes` was removed.
void countRemovedFile(std::int32_t userIndex, std::uint64_t bytes);

// Whether the user's quotas are counted at all (a removal needs the file's size first).
bool quotaCounted(std::int32_t userIndex);

// Writes the changes gathered so far; at shut-down, and from the flushing thread.
void flushQuotaCounts();

// The bytes the user may still store under the byte quota; nothing without one (or when
// the counters cannot be read).
std::optional<std::uint64_t> quotaBytesLeft(std::int32_t userIndex);

}  // namespace velmora
