// Listening sockets handed over by a service manager at start (systemd's LISTEN_FDS and
// LISTEN_PID), so the port is held across restarts and the first client starts the daemon.
#pragma once

#include <vector>

namespace platform {

// The listening stream sockets passed to this process, from descriptor 3 on, when
// LISTEN_PID names this process; empty otherwise. The variables are removed so no process
// started later takes them for its own. Call before any other thread exists.
std::vector<int> takeActivatedSockets();

}  // namespace platform
