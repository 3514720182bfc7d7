// The helper process that runs event programs, webhooks and upload checks (daemon/session/
// events.h sends it the work). Forked at start-up while the daemon is one thread and has
// given nothing up, so the serving process itself never needs fork or exec afterwards.
#pragma once

#include "daemon/settings/event_settings.h"

namespace velmora {

// Forks the helper when anything is hooked to events and hands the daemon's end of its
// socket to the event sender. Call before any other thread exists. False when the helper was
// needed and could not be started.
bool startEventHelper(const EventSettings& settings);

}  // namespace velmora
