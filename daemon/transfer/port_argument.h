// The argument of PORT: six decimal numbers separated by commas, "h1,h2,h3,h4,p1,p2".
#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

struct PortTarget {
    std::uint32_t address = 0;  // network order: h1 is the first byte
    std::uint16_t port = 0;     // network order: p1 is the high byte
};

// Each number may have white space and a sign in front; a comma must follow each of the
// first five directly; whatever follows the sixth is ignored. Numbers are not limited to
// 0..255: a larger one carries into the next higher byte (address in 32, port in 16 bits),
// a negative one wraps. Nothing when a number or a comma is missing.
std::optional<PortTarget> parsePortArgument(const char* argument);

// Ports below this belong to the client host's system services (mail, syslog, ...).
inline constexpr std::uint16_t kLowestDataPort = 1024;

// Whether an active data connection may go to this port of the client's host (host order).
// PORT and EPRT both ask here.
bool isAllowedDataPort(std::uint16_t hostPort);

}  // namespace velmora
