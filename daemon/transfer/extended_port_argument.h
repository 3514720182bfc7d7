// The argument of EPRT: "<d><protocol><d><address><d><port><d>", where <d> is one delimiter
// character (ASCII 33 to 126, "|" in practice), protocol 1 is IPv4 and 2 is IPv6.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/net_address.h"

namespace velmora {

enum class ExtendedPortError { none, syntax, protocol };

struct ExtendedPortTarget {
    platform::NetAddress address;
    std::uint16_t port = 0;  // network order
    ExtendedPortError error = ExtendedPortError::none;
};

// `syntax` for a malformed argument, an address that is not of its protocol's form, or a
// port outside 1..65535; `protocol` for a well-formed number that is neither 1 nor 2.
ExtendedPortTarget parseExtendedPortArgument(std::string_view argument);

}  // namespace velmora
