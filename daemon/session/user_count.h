// User counting: how many connections are served now, and the serial number of each.
#pragma once

#include <cstdint>

#include "daemon/session/connection.h"

namespace velmora {

// userCount, read under userTableMutex so that no thread reads it while another changes it.
std::uint32_t currentUserCount();

// True when the -n limit is set and reached.
bool tooManyUsers();

// Counts a new connection and hands it the next serial number; the status shows the change.
void countConnection(Connection& connection);
void uncountConnection();

}  // namespace velmora
