// User counting under the user table's lock, shared by every connection thread.
#include "daemon/session/user_count.h"

#include <mutex>
#include <optional>
#include <string>

#include "daemon/session/message_queue.h"
#include "daemon/settings/settings.h"
#include "platform/profile_store.h"

namespace velmora {

std::uint32_t currentUserCount() {
    ServerSettings& settings = serverSettings();
    const std::lock_guard lock(settings.userTableMutex);
    return settings.userCount;
}

// Only the test is locked, not the decision: two clients that arrive together may both
// pass when one place is left.
bool tooManyUsers() {
    const std::uint32_t maxUsers = serverSettings().maxUsers;
    return maxUsers != 0 && currentUserCount() >= maxUsers;
}

namespace {

constexpr const char* kSerialApplication = "velmorad";
constexpr const char* kSerialKey = "ulThreadNum";

// The next number of the counter that every node of a profile database shares, or nothing
// when the database cannot give one now.
std::optional<std::uint32_t> nextSharedSerial(const std::string& profilePath) {
    const platform::Profile profile = platform::openProfile(profilePath);
    if (!profile) return std::nullopt;
    return platform::profileNextCount(*profile, kSerialApplication, kSerialKey);
}

}  // namespace

void countConnection(Connection& connection) {
    ServerSettings& settings = serverSettings();
    // With a profile database the number is taken there, outside the lock; while the
    // database is away the node goes on counting from the last number it saw.
    const std::optional<std::uint32_t> shared =
        platform::isSharedProfile(settings.iniPath) ? nextSharedSerial(settings.iniPath) : std::nullopt;
    {
        const std::lock_guard lock(settings.userTableMutex);
        ++settings.userCount;
        connection.serial = shared ? (settings.ulThreadNum = *shared) : ++settings.ulThreadNum;
    }
    postMessage({MessageKind::userCountChanged});
}

void uncountConnection() {
    ServerSettings& settings = serverSettings();
    const std::lock_guard lock(settings.userTableMutex);
    --settings.userCount;
}

}  // namespace velmora
