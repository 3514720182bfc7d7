// Transfer parameters, HELP and the commands whose whole handling is one reply.
#pragma once

#include <string>

#include "daemon/connection.h"

namespace velmora {

void typeCommand(Connection& connection, std::string& line);
void struCommand(Connection& connection, std::string& line);
void modeCommand(Connection& connection, std::string& line);
void alloCommand(Connection& connection, std::string& line);
void helpCommand(Connection& connection, std::string& line);

void noopCommand(Connection& connection, std::string& line);
void systCommand(Connection& connection, std::string& line);
void pwdCommand(Connection& connection, std::string& line);
void acctCommand(Connection& connection, std::string& line);
int quitCommand(Connection& connection, std::string& line);
void notImplementedCommand(Connection& connection, std::string& line);

// The HELP rows: eight entries of eight characters and a closing blank each.
std::string helpRow(std::size_t row);

}  // namespace velmora
