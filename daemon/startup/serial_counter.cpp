// The connection serial counter kept in the profile between runs.
#include "daemon/startup/serial_counter.h"

#include "platform/profile_store.h"

namespace velmora {

namespace {
constexpr const char* kApplication = "velmorad";
constexpr const char* kKey = "ulThreadNum";
}  // namespace

std::uint32_t readSerialCounter(const std::string& iniPath) {
    const platform::Profile profile = platform::openProfile(iniPath);
    if (!profile) return 0;
    return static_cast<std::uint32_t>(platform::profileQueryInt(*profile, kApplication, kKey, 0));
}

void writeSerialCounter(const std::string& iniPath, std::uint32_t count) {
    const platform::Profile profile = platform::openProfile(iniPath);
    // Without an open profile nothing is stored, and the caller is not told.
    if (!profile) return;
    // Counts above 2147483647 are stored as negatives: 4294967295 is written as "-1", and the cast
    // in readSerialCounter turns -1 back into 4294967295.
    platform::profileWriteString(*profile, kApplication, kKey, std::to_string(static_cast<std::int32_t>(count)));
}

}  // namespace velmora
