// HELP: the command words of the command table, eight to a row.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

void helpCommand(Connection& connection, std::string& line);
// The modern dialect's HELP: every word of both dialects in alphabetical order, the words
// that now work without the "*".
void modernHelpCommand(Connection& connection, std::string& line);

// The HELP rows: eight entries of eight characters and a closing blank each.
std::string helpRow(std::size_t row);

}  // namespace velmora
