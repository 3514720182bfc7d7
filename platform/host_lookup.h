// Names and dotted forms of IPv4 addresses, for the logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The host name the resolver gives for an IPv4 address in network order, or nothing when
// it finds none. May wait for the resolver.
std::optional<std::string> hostNameOf(std::uint32_t address);

// "a.b.c.d" of an IPv4 address in network order.
std::string dottedAddress(std::uint32_t address);

// The IPv4 address (network order) of the peer of a connected socket; 0 when unknown.
std::uint32_t socketPeerAddress(int socket);

}  // namespace platform
