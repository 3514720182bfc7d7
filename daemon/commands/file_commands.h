// DELE, RNFR, RNTO, SIZE and MDTM: the commands that act on one file without a data
// connection. Each takes the connection and the command line and sends exactly one final reply.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

void deleCommand(Connection& connection, std::string& line);
void rnfrCommand(Connection& connection, std::string& line);
void rntoCommand(Connection& connection, std::string& line);
void sizeCommand(Connection& connection, std::string& line);
void mdtmCommand(Connection& connection, std::string& line);

}  // namespace velmora
