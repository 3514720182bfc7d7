// The lower-case map that directory lists and paths go through before they are compared.
#pragma once

#include <string>

namespace velmora {

// ASCII letters only: bytes above 127 stay, whatever the locale, so a list entry and a
// path that hold the same bytes always compare alike.
std::string toLowerCase(std::string text);

}  // namespace velmora
