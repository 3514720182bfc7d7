// The gathering of command lines from what the control connection receives.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// The bytes of the line being gathered. A receive writes at room() at most roomSize() bytes.
struct LineGatherer {
    std::array<char, kLineBuffer> buffer;
    std::size_t held = 0;

    char* room() { return buffer.data() + held; }
    std::size_t roomSize() const { return buffer.size() - held; }
    // A line that fills the buffer without its line feed ends the connection instead of
    // growing (the buffer is fixed; a receive into no room would end it as well).
    bool full() const { return held == buffer.size(); }
};

enum class Gathered { partial, line, loneLineFeed };

// Takes the `received` bytes (at least one) that a receive just wrote at room(). A line ends
// only where a chunk ends with a line feed; a chunk that begins with a byte above 0x80
// (Telnet commands) is dropped whole. The line ends before its CR LF, or before a bare LF
// (which takes no other byte with it); a zero byte inside ends it earlier. A chunk that is
// one line feed alone at the start of a line is `loneLineFeed`.
Gathered takeChunk(LineGatherer& gatherer, std::size_t received, std::string& line);

}  // namespace velmora
