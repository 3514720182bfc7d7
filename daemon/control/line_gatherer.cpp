// Command lines out of received chunks, byte for byte as the classic read loop cut them,
// except that a bare line feed takes no other character with it.
#include "daemon/control/line_gatherer.h"

namespace velmora {

Gathered takeChunk(LineGatherer& gatherer, std::size_t received, std::string& line) {
    if (static_cast<unsigned char>(gatherer.buffer[gatherer.held]) > 0x80) return Gathered::partial;
    gatherer.held += received;
    const char* data = gatherer.buffer.data();
    if (data[gatherer.held - 1] != '\n') return Gathered::partial;
    if (gatherer.held == 1) return Gathered::loneLineFeed;
    // "DELE report2\n" must not lose its "2" and delete "report".
    line.assign(data, gatherer.held - (data[gatherer.held - 2] == '\r' ? 2 : 1));
    const std::size_t zero = line.find('\0');
    if (zero != std::string::npos) line.resize(zero);
    gatherer.held = 0;
    return Gathered::line;
}

}  // namespace velmora
