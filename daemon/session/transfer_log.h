// The transfer log: one line per completed transfer.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

inline constexpr int kTransferSent = 0;      // RETR
inline constexpr int kTransferReceived = 1;  // STOR, STOU, APPE

// Writes the transfer-log line of a completed transfer (when -f is on) and clears
// transferSize in every case. `platformPath` is the file as it was opened. The address is
// the connection's peerAddress in active mode and its dataPeerAddress (where the passive
// data connection came from) in passive mode.
void writeTransferLog(Connection& connection, const std::string& platformPath, int direction);

}  // namespace velmora
