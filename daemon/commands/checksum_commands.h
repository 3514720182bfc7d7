// HASH (with OPTS HASH choosing the algorithm) and the older XCRC, XMD5, XSHA1, XSHA256 and
// XSHA512: the checksum of a file the client may read, computed where the file lies.
#pragma once

#include <string>
#include <string_view>

#include "daemon/session/connection.h"

namespace velmora {

// FEAT's HASH line: the algorithms, the connection's own marked with "*".
std::string hashFeature(const Connection& connection);
// FEAT's lines of the older commands.
inline constexpr std::string_view kChecksumFeatureLines[] = {"XCRC", "XMD5", "XSHA1", "XSHA256", "XSHA512"};

void hashCommand(Connection& connection, std::string& line);
// OPTS HASH [ALGORITHM]: `value` is what follows "HASH" (empty: the algorithm in force).
void optsHash(Connection& connection, const std::string& value);
void xcrcCommand(Connection& connection, std::string& line);
void xmd5Command(Connection& connection, std::string& line);
// XSHA1, XSHA256 and XSHA512 share their first four letters, which pick the table's row.
void xshaCommand(Connection& connection, std::string& line);

}  // namespace velmora
