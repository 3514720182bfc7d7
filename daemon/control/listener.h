// The listener: accepts control connections and starts a thread for each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/control/connection_thread.h"

namespace velmora {

// Thread entry: accepts on one listening socket for the life of the process.
void listenerThread(int listenSocket, ControlStart start);

// Listens on the port, on every --listen address (or on "::" for both families) and starts
// a listener thread for each socket, whose connections begin as `start` says. Port 0 listens
// on a port the system chooses, the same one on every address. Once it listens, the port is
// written to `portFile` (decimal and a line feed, replacing the file in one step) unless that
// is empty. False when any address cannot be listened on, with the reason (the system's text,
// "Address already in use") in `failure`; the caller reports it. Each socket's address is
// added to `listening` ("[::]:21 (IPv4 and IPv6)").
bool startListenerThread(std::uint16_t listenPort, ControlStart start, const std::string& portFile,
                         std::string& failure, std::vector<std::string>& listening);

// A listener thread on a socket that already listens (one a service manager handed over).
bool startListenerThreadOn(int listenSocket, ControlStart start);

}  // namespace velmora
