// One command line in: logged at its command's level and carried out.
#pragma once

#include <string>

#include "daemon/connection.h"

namespace velmora {

// Returns 1 to keep the connection, 0 to close it.
int dispatchCommand(Connection& connection, std::string& line);

// Upper-cases a to z from the start of `text` up to its first blank; nothing when it
// begins with a blank.
void upcaseWord(char* text, std::size_t length);
inline void upcaseWord(std::string& text) { upcaseWord(text.data(), text.size()); }

}  // namespace velmora
