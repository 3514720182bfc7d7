// CIDR ranges over the connection address record.
#include "platform/address_range.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

unsigned widthOf(const NetAddress& address) { return address.v6 ? 128 : 32; }

// The IPv4 address of a mapped IPv6 address, else the address itself.
NetAddress unmapped(const NetAddress& address) {
    if (!address.v6 || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) return address;
    NetAddress v4;
    std::memcpy(v4.bytes.data(), address.bytes.data() + kMappedPrefix.size(), 4);
    return v4;
}

}  // namespace

NetAddress withoutMapping(const NetAddress& address) { return unmapped(address); }

namespace {

bool bitSet(const NetAddress& address, unsigned bit) { return (address.bytes[bit / 8] >> (7 - bit % 8)) & 1; }

}  // namespace

std::optional<NetworkRange> parseNetworkRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view addressText = text.substr(0, slash);
    // Bare addresses only: the brackets of "[::1]" belong to a host-and-port form.
    if (addressText.empty() || addressText.front() == '[') return std::nullopt;
    const auto base = parseAddress(addressText);
    if (!base) return std::nullopt;
    NetworkRange range {unmapped(*base), 0};
    const unsigned width = widthOf(range.base);
    range.prefixBits = width;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
        unsigned value = 0;
        for (const char c : bits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        // A mapped range is written with an IPv6 prefix length; its IPv4 part starts at bit 96.
        if (base->v6 && !range.base.v6) {
            if (value < 96 || value > 128) return std::nullopt;
            value -= 96;
        }
        if (value > width) return std::nullopt;
        range.prefixBits = value;
    }
    for (unsigned bit = range.prefixBits; bit < width; ++bit)
        if (bitSet(range.base, bit)) return std::nullopt;
    return range;
}

bool inRange(const NetworkRange& range, const NetAddress& address) {
    const NetAddress candidate = unmapped(address);
    if (candidate.v6 != range.base.v6) return false;
    for (unsigned bit = 0; bit < range.prefixBits; ++bit)
        if (bitSet(candidate, bit) != bitSet(range.base, bit)) return false;
    return true;
}

}  // namespace platform
