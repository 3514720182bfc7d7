// The listener: accepts control connections and starts a thread for each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/control/connection_thread.h"
#include "platform/unique_fd.h"

namespace velmora {

// Thread entry: accepts on one listening socket for the life of the process.
void listenerThread(int listenSocket, ControlStart start);

// Sockets that listen but are not yet served: opened while the daemon may still bind port 21,
// served once the rest of start-up is done. Empty with the reason in `failure` (the system's
// text) when any address cannot be listened on.
struct OpenedListeners {
    std::vector<platform::UniqueFd> sockets;
    std::string failure;
};

// Listens on the port, on every --listen address (or on "::" for both families). Port 0
// listens on a port the system chooses, the same one on every address.
OpenedListeners openListeners(std::uint16_t listenPort);

// A listener thread on each opened socket, whose connections begin as `start` says; the
// sockets stay open for the process's life. Each socket's address is added to `listening`
// ("[::]:21 (IPv4 and IPv6)").
bool serveListeners(OpenedListeners& listeners, ControlStart start, std::string& failure,
                    std::vector<std::string>& listening);

// Tells whoever started the daemon (with -p0, say) which port the socket listens on: the port
// in decimal and a line feed, replacing the file in one step; nothing when `portFile` is empty.
void writePortFile(int listenSocket, const std::string& portFile);

// A listener thread on a socket that already listens (one a service manager handed over).
bool startListenerThreadOn(int listenSocket, ControlStart start);

}  // namespace velmora
