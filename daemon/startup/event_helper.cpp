/*
 * Starts the process that serves event hooks, and passes the daemon's socket end to the event
 * sender only after that start succeeded.
 */
#include "daemon/startup/event_helper.h"

#include <utility>

#include "daemon/session/events.h"
#include "daemon/startup/event_runner.h"
#include "platform/helper_process.h"

namespace velmora {

bool startEventHelper(const EventSettings& settings) {
    // With nothing hooked, no process is made and that counts as success.
    if (!settings.hooked()) return true;
    platform::HelperProcess helper;
    if (!platform::startHelperProcess([&settings](int socket) { return runEventHelper(socket, settings); }, helper))
        return false;
    attachEventHelper(std::move(helper.socket));
    return true;
}

}  // namespace velmora
