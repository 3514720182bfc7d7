// User counting under the user table's lock, shared by every connection thread.
#include "daemon/session/user_count.h"

#include <mutex>

#include "daemon/session/message_queue.h"
#include "daemon/settings/settings.h"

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

void countConnection(Connection& connection) {
    ServerSettings& settings = serverSettings();
    {
        const std::lock_guard lock(settings.userTableMutex);
        ++settings.userCount;
        connection.serial = ++settings.ulThreadNum;
    }
    postMessage({MessageKind::userCountChanged});
}

void uncountConnection() {
    ServerSettings& settings = serverSettings();
    const std::lock_guard lock(settings.userTableMutex);
    --settings.userCount;
}

}  // namespace velmora
