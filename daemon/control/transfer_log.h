#pragma once

#include <cstdint>
#include <string>

#include "daemon/connection.h"

namespace velmora {

inline constexpr int kTransferSent = 0;      // RETR
inline constexpr int kTransferReceived = 1;  // STOR, STOU, APPE

// Writes the transfer-log line of a completed transfer (when -f is on) and clears
// transferSize in every case. `platformPath` is the file as it was opened. In passive mode
// `acceptedAddress` is the address (network order) the data connection was accepted from;
// in active mode, or when it is 0, the connection's peerAddress is logged.
void writeTransferLog(Connection& connection, const std::string& platformPath, int direction,
                      std::uint32_t acceptedAddress = 0);

}  // namespace velmora
