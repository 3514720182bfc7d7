/*
 * Lower-cases a string byte by byte, keeping its length.
 */
#include "daemon/users/lower_case.h"

namespace velmora {

std::string toLowerCase(std::string text) {
    // 'C' lies 2 past 'A', so it becomes 'c'.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace velmora
