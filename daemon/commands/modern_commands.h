// The commands of the modern dialect that need no data connection: FEAT, OPTS, REST, the
// server status of STAT, and ABOR when no transfer runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "daemon/session/connection.h"

namespace velmora {

// FEAT's lines behind their leading blank, in the order listed. A feature added to the
// server is one more line here ("MLST" gets its facts appended).
inline constexpr std::array<std::string_view, 11> kFeatureLines = {
    "AVBL", "EPRT", "EPSV", "MDTM", "MFMT", "MLST", "PASV", "REST STREAM", "SIZE", "TVFS", "UTF8",
};
// Listed besides when the server has TLS; FEAT shows all its lines in alphabetical order.
inline constexpr std::array<std::string_view, 4> kTlsFeatureLines = {"AUTH SSL", "AUTH TLS", "PBSZ", "PROT"};

void featCommand(Connection& connection, std::string& line);
void optsCommand(Connection& connection, std::string& line);
void restCommand(Connection& connection, std::string& line);
// STAT without an argument: the state of this connection as a 211 reply.
void serverStatusCommand(Connection& connection, std::string& line);
// ABOR with no transfer running (a running transfer takes ABOR itself): 225.
void abortCommand(Connection& connection, std::string& line);
// AVBL [directory]: the bytes the user may still store there, as 213 and a number: the free
// space above the -k floor, or what the user's byte quota leaves when that is less.
void availableCommand(Connection& connection, std::string& line);

}  // namespace velmora
