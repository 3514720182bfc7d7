// The listener: accepts control connections and starts a thread for each.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Thread entry. Port 0 listens on a port the system chooses. Once it listens, the port is
// written to `portFile` (decimal and a line feed, replacing the file in one step) unless that
// is empty. When the port cannot be listened on, the failure goes to the command log and
// standard error and the daemon is asked to close with a failure code.
void listenerThread(std::uint16_t listenPort, const std::string& portFile);

bool startListenerThread(std::uint16_t listenPort, const std::string& portFile);

}  // namespace velmora
