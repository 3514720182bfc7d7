// One command line in: logged at its command's level, checked for a login where its word
// needs one, and carried out.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// Returns 1 to keep the connection, 0 to close it.
int dispatchCommand(Connection& connection, std::string& line);

}  // namespace velmora
