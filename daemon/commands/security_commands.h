// FTP over TLS (explicit): AUTH TLS and AUTH SSL, PBSZ, PROT and CCC, and the refusal of a
// login in the clear when TLS is required. The classic dialect has none of them.
#pragma once

#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// AUTH: 234, then the handshake; the session then starts afresh. Returns 0 (close) when
// the handshake failed.
int authCommand(Connection& connection, std::string& line);
void pbszCommand(Connection& connection, std::string& line);
void protCommand(Connection& connection, std::string& line);
void cccCommand(Connection& connection, std::string& line);

// With --tls=required, USER and PASS on a control connection without TLS get 530 and a
// reason; true when the login may go on.
bool loginAllowedInClear(Connection& connection);

}  // namespace velmora
