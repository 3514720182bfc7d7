// CWD, MKD and RMD: the commands that change the current directory or create or remove one.
// Each takes the connection and the command line (the X forms arrive without their X, CDUP
// and XCUP as "CWD ..") and sends exactly one final reply.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

void cwdCommand(Connection& connection, std::string& line);
void mkdCommand(Connection& connection, std::string& line);
void rmdCommand(Connection& connection, std::string& line);

}  // namespace velmora
