// SITE and its sub-commands HELP and IDLE.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

void siteCommand(Connection& connection, std::string& line);
void siteIdle(Connection& connection, std::string& line);
void siteHelp(Connection& connection);

}  // namespace velmora
