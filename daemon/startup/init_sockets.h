#pragma once

namespace velmora {

// Reads the host name and writes the start banner and the "Hostname:" line to the command
// log. False, with the failure line logged, when the host name cannot be read.
bool initSockets();

}  // namespace velmora
