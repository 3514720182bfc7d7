// Letter case: the lower-case map of directory lists and paths, and the upper-cased command word.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// ASCII letters only: bytes above 127 stay, whatever the locale, so a list entry and a
// path that hold the same bytes always compare alike.
std::string toLowerCase(std::string text);
// The same for the upper case: a to z only.
std::string toUpperCase(std::string text);

// Upper-cases a to z from the start of `text` up to its first blank; nothing when it
// begins with a blank.
void upcaseWord(char* text, std::size_t length);
inline void upcaseWord(std::string& text) { upcaseWord(text.data(), text.size()); }

}  // namespace velmora
