// NetAddress: an IPv4 or IPv6 host address as the daemon keeps it for its connections, and its
// one text form. IPv4 peers reached through a dual-stack socket (::ffff:a.b.c.d) are kept as
// IPv4, so logs, replies and the one-host checks see one address per host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct NetAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes {};  // IPv4: the first four, in the order they travel
    bool operator==(const NetAddress&) const = default;
};

// An IPv4 address from its 32-bit value in network order.
NetAddress ipv4Address(std::uint32_t networkOrder);
// The 32-bit network-order value of an IPv4 address (0 for an IPv6 one).
std::uint32_t ipv4Value(const NetAddress& address);

// The wildcard address of a family: 0.0.0.0 or ::.
NetAddress anyAddress(bool v6);
bool isAnyAddress(const NetAddress& address);

// IPv4 in dotted form ("127.0.0.1"), IPv6 in its normal text form ("::1", RFC 5952).
std::string addressText(const NetAddress& address);

// An address written as text: dotted IPv4, or IPv6 with or without square brackets. Nothing
// for anything else (host names included: no resolver is asked).
std::optional<NetAddress> parseAddress(std::string_view text);
// Only the given family: dotted IPv4 (v6 false) or bare IPv6 (v6 true).
std::optional<NetAddress> parseAddressOf(std::string_view text, bool v6);

}  // namespace platform
