// User counting under the user table's lock, shared by every connection thread.
#include "daemon/session/user_count.h"

#include <mutex>

#include "daemon/session/message_queue.h"
#include "daemon/settings/settings.h"

namespace velmora {

namespace {

// Shared by every connection thread; changed and read only under `mutex`.
struct SharedCounters {
    std::mutex mutex;
    std::uint32_t userCount = 0;   // connections served now
    std::uint32_t lastSerial = 0;  // the serial number handed out last
};

SharedCounters& counters() {
    static SharedCounters shared;
    return shared;
}

}  // namespace

std::uint32_t currentUserCount() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    return shared.userCount;
}

// Only the test is locked, not the decision: two clients that arrive together may both
// pass when one place is left.
bool tooManyUsers() {
    const std::uint32_t maxUsers = serverSettings().maxUsers;
    return maxUsers != 0 && currentUserCount() >= maxUsers;
}

void countConnection(Connection& connection) {
    SharedCounters& shared = counters();
    {
        const std::lock_guard lock(shared.mutex);
        ++shared.userCount;
        connection.serial = ++shared.lastSerial;
    }
    postMessage({MessageKind::userCountChanged});
}

void uncountConnection() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    --shared.userCount;
}

void startSerialsAfter(std::uint32_t serial) {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    shared.lastSerial = serial;
}

std::uint32_t lastSerial() {
    SharedCounters& shared = counters();
    const std::lock_guard lock(shared.mutex);
    return shared.lastSerial;
}

}  // namespace velmora
