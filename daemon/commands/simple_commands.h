// Transfer parameters and the commands whose whole handling is one reply.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// TYPE and ALLO leave their result in the connection; STRU and MODE just check the argument and
// answer, as a single value is supported for each.
void typeCommand(Connection& connection, std::string& line);
void struCommand(Connection& connection, std::string& line);
void modeCommand(Connection& connection, std::string& line);
void alloCommand(Connection& connection, std::string& line);

void noopCommand(Connection& connection, std::string& line);
void systCommand(Connection& connection, std::string& line);
void pwdCommand(Connection& connection, std::string& line);
void acctCommand(Connection& connection, std::string& line);
// Returns 0 so that the caller closes the connection; the void handlers here have no way to ask
// for that.
int quitCommand(Connection& connection, std::string& line);
void notImplementedCommand(Connection& connection, std::string& line);

}  // namespace velmora
