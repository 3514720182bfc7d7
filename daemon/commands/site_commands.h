// SITE and its sub-commands HELP and IDLE.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

void siteCommand(Connection& connection, std::string& line);
// `subCommand` is the text behind "SITE ", its word upper-cased.
void siteIdle(Connection& connection, const std::string& subCommand);
void siteHelp(Connection& connection);

}  // namespace velmora
