// systemd's notification protocol: one datagram of "KEY=value" lines to $NOTIFY_SOCKET.
#pragma once

#include <string>

namespace platform {

// Sends `state` (for example "STATUS=...") when NOTIFY_SOCKET is set; nothing otherwise.
void notifyServiceManager(const std::string& state);

}  // namespace platform
