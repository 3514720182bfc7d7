// The argument of EPRT: delimiter, protocol, address and port.
#include "daemon/transfer/extended_port_argument.h"

#include <array>

#include "platform/socket.h"

namespace velmora {

namespace {

constexpr std::size_t kLongestNumber = 5;  // a port, or a protocol number worth reading

// The length cap also keeps toNumber from overflowing: at most 99999 gets through. Leading zeros
// count, so "000021" is refused.
bool isDigits(std::string_view text) {
    if (text.empty() || text.size() > kLongestNumber) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Relies on isDigits having passed the text; "2121" builds up as 2, 21, 212, 2121.
unsigned toNumber(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

ExtendedPortTarget failed(ExtendedPortError error) {
    ExtendedPortTarget target;
    target.error = error;
    return target;
}

}  // namespace

ExtendedPortTarget parseExtendedPortArgument(std::string_view argument) {
    if (argument.size() < 4) return failed(ExtendedPortError::syntax);
    const char delimiter = argument.front();
    // Bytes above 127 fail here whether char is signed (negative) or unsigned (over 126).
    if (delimiter < 33 || delimiter > 126) return failed(ExtendedPortError::syntax);
    // Exactly three fields between four delimiters, and nothing behind the last.
    std::array<std::string_view, 3> fields;
    std::size_t start = 1;
    for (auto& field : fields) {
        const std::size_t end = argument.find(delimiter, start);
        if (end == std::string_view::npos) return failed(ExtendedPortError::syntax);
        field = argument.substr(start, end - start);
        start = end + 1;
    }
    if (start != argument.size()) return failed(ExtendedPortError::syntax);
    if (!isDigits(fields[0])) return failed(ExtendedPortError::syntax);
    const unsigned protocol = toNumber(fields[0]);
    // Decided before the address is parsed, so an unknown protocol gets its own error whatever
    // form its address has.
    if (protocol != 1 && protocol != 2) return failed(ExtendedPortError::protocol);
    const auto address = platform::parseAddressOf(fields[1], protocol == 2);
    if (!address || !isDigits(fields[2])) return failed(ExtendedPortError::syntax);
    const unsigned port = toNumber(fields[2]);
    // Five digits can exceed 16 bits; without this check the cast below would turn 65557 into port
    // 21.
    if (port == 0 || port > 65535) return failed(ExtendedPortError::syntax);
    ExtendedPortTarget target;
    target.address = *address;
    target.port = platform::toNetworkOrder(static_cast<std::uint16_t>(port));
    return target;
}

}  // namespace velmora
