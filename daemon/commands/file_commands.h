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

// The modern dialect's MDTM answers in UTC, as clients read it; MFMT sets a file's last-write
// time ("MFMT YYYYMMDDHHMMSS path", UTC) for a user who may write the file.
void mdtmUtcCommand(Connection& connection, std::string& line);
void mfmtCommand(Connection& connection, std::string& line);

}  // namespace velmora
