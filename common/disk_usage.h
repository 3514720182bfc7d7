// The usage counters of the quotas: bytes and files each user holds under the root, kept in
// the profile in an application of their own ("velmorad.usage"), never in the user's entry,
// so that a save of the user (which writes the user's keys) cannot overwrite them. The
// daemons change them by adding, in one statement, so concurrent changes from any session
// or node add up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

inline constexpr const char* kUsageApplication = "velmorad.usage";

struct DiskUsage {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// The counters of a user (0 and 0 when never counted); nothing when the profile could not
// be read, with the reason in `failure` when given.
std::optional<DiskUsage> readUsage(const std::string& profilePath, const std::string& name,
                                   std::string* failure = nullptr);

// Adds the changes (negative for removals) of several users in one transaction, a counter
// never going below 0: one write (and one sync of a profile
// file) for all of them. False when the profile could not be written; nothing changed then.
struct UsageChange {
    std::string name;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
};
bool addUsages(const std::string& profilePath, const std::vector<UsageChange>& changes);

// Sets the counters to a recount.
bool storeUsage(const std::string& profilePath, const std::string& name, const DiskUsage& usage,
                std::string* failure = nullptr);

// Counts the user's root on disk (regular files, no link followed) and stores the result;
// false with the reason when the user, its root or the profile cannot be read or written.
bool rescanUsage(const std::string& profilePath, const std::string& name, DiskUsage& usage, std::string& failure);

}  // namespace velmora
