// IPv4 and IPv6 addresses as plain bytes, their text forms, and address ranges (CIDR), for
// the balancer's PROXY header and the list of trusted balancers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct IpAddress {
    enum class Family : std::uint8_t { v4, v6 };
    Family family = Family::v4;
    std::array<std::uint8_t, 16> bytes {};  // network order; an IPv4 address uses the first 4

    bool operator==(const IpAddress&) const = default;
};

// An IPv4 address kept in network order (as the sockets keep it).
IpAddress ipv4Address(std::uint32_t networkOrder);

// The IPv4 address in network order, also of an IPv4-mapped IPv6 address (::ffff:a.b.c.d);
// nothing for any other IPv6 address.
std::optional<std::uint32_t> ipv4Of(const IpAddress& address);

// Strict text forms: dotted decimal without leading zeros, or RFC 4291 IPv6 text.
std::optional<IpAddress> parseIpAddress(std::string_view text, IpAddress::Family family);
std::optional<IpAddress> parseIpAddress(std::string_view text);
std::string ipAddressText(const IpAddress& address);

struct NetworkRange {
    IpAddress base;         // bits behind the prefix are zero
    unsigned prefixBits = 0;
};

// "a.b.c.d/n", "x::y/n", or a single address (the whole width); nothing when malformed or
// when bits are set behind the prefix ("10.0.0.1/8" is a typo for "10.0.0.0/8").
std::optional<NetworkRange> parseNetworkRange(std::string_view text);

// Whether the address lies in the range; an IPv4-mapped IPv6 address counts as its IPv4
// address.
bool inRange(const NetworkRange& range, const IpAddress& address);

}  // namespace platform
