// The listener: accepts control connections and starts a thread for each.
#pragma once

#include <cstdint>

#include "daemon/control/connection_thread.h"

namespace velmora {

// Thread entry: accepts on one listening socket for the life of the process.
void listenerThread(int listenSocket, ControlStart start);

// Listens on the port, on every --listen address (or on "::" for both families) and starts
// a listener thread for each socket, whose connections begin as `start` says. False when
// any address cannot be listened on; the caller reports it.
bool startListenerThread(std::uint16_t listenPort, ControlStart start);

// A listener thread on a socket that already listens (one a service manager handed over).
bool startListenerThreadOn(int listenSocket, ControlStart start);

}  // namespace velmora
