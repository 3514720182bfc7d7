// The user log: one record per login, written when the login ends.
#pragma once

#include "daemon/session/connection.h"

namespace velmora {

// Ends the connection's login, if any: writes the user-log record and releases the user.
void writeUserLog(Connection& connection);

}  // namespace velmora
