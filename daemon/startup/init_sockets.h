// initSockets: the host name and the start banner, the last start-up step before serving.
#pragma once

#include "daemon/settings/settings.h"

namespace velmora {

// Reads the host name and writes the start banner and the "Hostname:" line to the command
// log. False, with the failure line logged, when the host name cannot be read.
bool initSockets(ServerSettings& settings);

}  // namespace velmora
