// The argument of PORT: six decimal numbers separated by commas.
#include "daemon/transfer/port_argument.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

// Bytes in the order they travel, whatever the host's own byte order.
std::uint32_t networkOrder32(std::uint32_t value) {
    const std::array<unsigned char, 4> bytes {static_cast<unsigned char>(value >> 24),
                                              static_cast<unsigned char>(value >> 16),
                                              static_cast<unsigned char>(value >> 8),
                                              static_cast<unsigned char>(value)};
    std::uint32_t result;
    std::memcpy(&result, bytes.data(), sizeof result);
    return result;
}

std::uint16_t networkOrder16(std::uint16_t value) {
    const std::array<unsigned char, 2> bytes {static_cast<unsigned char>(value >> 8),
                                              static_cast<unsigned char>(value)};
    std::uint16_t result;
    std::memcpy(&result, bytes.data(), sizeof result);
    return result;
}

// strtoul in 32 bits: a number beyond the range gives the largest value, a negative one
// wraps. (The 64-bit strtoul gives negative numbers down to -2^32 in its top range, where
// the low 32 bits are the wrapped value; all else beyond 32 bits is out of range.)
std::uint32_t readNumber(const char* text, char** end) {
    constexpr unsigned long kMax32 = 0xffffffffUL;
    unsigned long value = std::strtoul(text, end, 10);
    if (value > kMax32 && value < ULONG_MAX - kMax32) value = kMax32;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool isAllowedDataPort(std::uint16_t hostPort) {
    // SECURITY: a data connection to a privileged port would let a client drive the server
    // to talk to its host's mail or syslog service (RFC 2577). Guarded by
    // test_hardening.py::test_port_below_1024_is_refused.
    return hostPort >= kLowestDataPort;
}

std::optional<PortTarget> parsePortArgument(const char* argument) {
    std::array<std::uint32_t, 6> numbers {};
    const char* next = argument;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        char* end = nullptr;
        numbers[i] = readNumber(next, &end);
        if (end == next) return std::nullopt;
        next = end;
        if (i + 1 < numbers.size()) {
            if (*next != ',') return std::nullopt;
            ++next;
        }
    }
    const std::uint32_t address = ((numbers[0] * 256 + numbers[1]) * 256 + numbers[2]) * 256 + numbers[3];
    const auto port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
    return PortTarget {networkOrder32(address), networkOrder16(port)};
}

}  // namespace velmora
