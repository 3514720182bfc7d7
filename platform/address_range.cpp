// Address bytes, text forms and ranges for the PROXY header and the trusted balancers.
#include "platform/address_range.h"

#include <arpa/inet.h>

#include <cstring>

namespace platform {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

unsigned widthOf(IpAddress::Family family) { return family == IpAddress::Family::v4 ? 32 : 128; }

bool mapped(const IpAddress& address) {
    return address.family == IpAddress::Family::v6 &&
           std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
}

// The IPv4 address of a mapped IPv6 address, else the address itself.
IpAddress unmapped(const IpAddress& address) {
    if (!mapped(address)) return address;
    IpAddress v4;
    std::memcpy(v4.bytes.data(), address.bytes.data() + kMappedPrefix.size(), 4);
    return v4;
}

bool bitSet(const IpAddress& address, unsigned bit) {
    return (address.bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

}  // namespace

IpAddress ipv4Address(std::uint32_t networkOrder) {
    IpAddress address;
    std::memcpy(address.bytes.data(), &networkOrder, 4);
    return address;
}

std::optional<std::uint32_t> ipv4Of(const IpAddress& address) {
    const IpAddress v4 = unmapped(address);
    if (v4.family != IpAddress::Family::v4) return std::nullopt;
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, v4.bytes.data(), 4);
    return networkOrder;
}

std::optional<IpAddress> parseIpAddress(std::string_view text, IpAddress::Family family) {
    // INET6_ADDRSTRLEN covers the longest form of either family.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN] = {};
    text.copy(buffer, text.size());
    IpAddress address;
    address.family = family;
    const int af = family == IpAddress::Family::v4 ? AF_INET : AF_INET6;
    if (::inet_pton(af, buffer, address.bytes.data()) != 1) return std::nullopt;
    return address;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    return parseIpAddress(text, text.find(':') == std::string_view::npos ? IpAddress::Family::v4
                                                                         : IpAddress::Family::v6);
}

std::string ipAddressText(const IpAddress& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    const int af = address.family == IpAddress::Family::v4 ? AF_INET : AF_INET6;
    if (!::inet_ntop(af, address.bytes.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

std::optional<NetworkRange> parseNetworkRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto base = parseIpAddress(text.substr(0, slash));
    if (!base) return std::nullopt;
    const unsigned width = widthOf(base->family);
    NetworkRange range {*base, width};
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
        unsigned value = 0;
        for (const char c : bits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > width) return std::nullopt;
        range.prefixBits = value;
    }
    for (unsigned bit = range.prefixBits; bit < width; ++bit)
        if (bitSet(range.base, bit)) return std::nullopt;
    return range;
}

bool inRange(const NetworkRange& range, const IpAddress& address) {
    const IpAddress candidate = unmapped(address);
    if (candidate.family != range.base.family) return false;
    for (unsigned bit = 0; bit < range.prefixBits; ++bit)
        if (bitSet(candidate, bit) != bitSet(range.base, bit)) return false;
    return true;
}

}  // namespace platform
