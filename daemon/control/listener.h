// The listener: accepts control connections and starts a thread for each.
#pragma once

#include <cstdint>

#include "daemon/control/connection_thread.h"

#include "daemon/control/connection_thread.h"

namespace velmora {

// Thread entry. When the port cannot be listened on, the failure goes to the command log
// and standard error and the daemon is asked to close with a failure code.
void listenerThread(std::uint16_t listenPort, ControlStart start);

bool startListenerThread(std::uint16_t listenPort, ControlStart start);

}  // namespace velmora
