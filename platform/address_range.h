// Address ranges (CIDR) of IPv4 and IPv6, for the list of trusted balancers.
#pragma once

#include <optional>
#include <string_view>

#include "platform/net_address.h"

namespace platform {

struct NetworkRange {
    NetAddress base;        // bits behind the prefix are zero
    unsigned prefixBits = 0;
};

// "a.b.c.d/n", "x::y/n", or a single address (the whole width); nothing when malformed or
// when bits are set behind the prefix ("10.0.0.1/8" is a typo for "10.0.0.0/8").
std::optional<NetworkRange> parseNetworkRange(std::string_view text);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it stands for; any other
// address as it is.
NetAddress withoutMapping(const NetAddress& address);

// Whether the address lies in the range; an IPv4-mapped IPv6 address counts as its IPv4
// address.
bool inRange(const NetworkRange& range, const NetAddress& address);

}  // namespace platform
