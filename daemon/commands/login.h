// USER and PASS: from a connected client to a logged-in user.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// The command handlers; 1 keeps the connection, 0 closes it.
int userCommand(Connection& connection, std::string& line);
int passCommand(Connection& connection, std::string& line);

// True (after reply 421) when logins from the client's address are banned for now: the
// connection is then closed.
bool refuseBannedAddress(Connection& connection);

// The common end of a successful login: resets the counters, sets the current directory to
// "/", sends the login and root message files as 230 continuation lines and then the final
// 230 reply with `replyText`.
void completeLogin(Connection& connection, const std::string& replyText);

}  // namespace velmora
