// Message files: text files whose lines go to the client as continuation lines, with "%"
// macros expanded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace velmora {

inline constexpr std::size_t kMessageFileRead = 8096;   // only this much of a file is read
inline constexpr std::size_t kMessageLineBuffer = 256;  // one expanded line with its prefix and CR LF

// What the macros expand to, taken from the connection and the settings when a file is sent.
struct MacroValues {
    std::string cwd;                 // %d
    std::string hostName;            // %h
    std::string userName;            // %i
    std::uint32_t maxUsers = 0;      // %mg
    std::uint32_t userMaxLogins = 0; // %m<other>
    std::uint32_t userCount = 0;     // %ng
    std::uint32_t userLoginCount = 0;// %n<other>
    std::string guestId;             // %p
    platform::DateTime now;          // %t
    std::string windowTitle;         // %v
};

// One line of a message file with its macros expanded (no prefix, no line end).
std::string expandMessageLine(std::string_view text, const MacroValues& values);

// The lines of the bytes read from a message file: each line that ends with a line feed,
// without the line feed and a carriage return before it. Text after the last line feed is
// no line.
std::vector<std::string_view> messageFileLines(std::string_view content);

}  // namespace velmora
