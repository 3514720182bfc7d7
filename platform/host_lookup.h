// Names of peer addresses, for the logs.
#pragma once

#include <optional>
#include <string>

#include "platform/net_address.h"

namespace platform {

// The host name the resolver gives for an address, or nothing when it finds none. May wait
// for the resolver.
std::optional<std::string> hostNameOf(const NetAddress& address);

// The address of the peer of a connected socket (IPv4-mapped addresses as IPv4); 0.0.0.0
// when unknown.
NetAddress socketPeerAddress(int socket);

}  // namespace platform
