// User counting: how many connections are served now, and the serial number of each.
#pragma once

#include <cstdint>

#include "daemon/session/connection.h"

namespace velmora {

// The connections served now, read under the counters' lock.
std::uint32_t currentUserCount();

// True when the -n limit is set and reached.
bool tooManyUsers();

// Counts a new connection and hands it the next serial number; the status shows the change.
void countConnection(Connection& connection);
void uncountConnection();

// The serial numbers go on from `serial` (the stored counter at start-up).
void startSerialsAfter(std::uint32_t serial);
// The serial number handed out last, stored at shut-down.
std::uint32_t lastSerial();

}  // namespace velmora
