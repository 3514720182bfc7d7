// The address record's conversions, through the system's inet_pton and inet_ntop.
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <cstring>

namespace platform {

NetAddress ipv4Address(std::uint32_t networkOrder) {
    NetAddress address;
    std::memcpy(address.bytes.data(), &networkOrder, sizeof networkOrder);
    return address;
}

std::uint32_t ipv4Value(const NetAddress& address) {
    if (address.v6) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, address.bytes.data(), sizeof value);
    return value;
}

NetAddress anyAddress(bool v6) {
    NetAddress address;
    address.v6 = v6;
    return address;
}

bool isAnyAddress(const NetAddress& address) { return address == anyAddress(address.v6); }

std::string addressText(const NetAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text))
        return address.v6 ? "::" : "0.0.0.0";
    return text;
}

std::optional<NetAddress> parseAddressOf(std::string_view text, bool v6) {
    // inet_pton wants a terminated string; anything longer than the longest form is no address.
    // A NUL would end the text early for inet_pton and let what follows it pass unseen.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    NetAddress address;
    address.v6 = v6;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
    return address;
}

std::optional<NetAddress> parseAddress(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return parseAddressOf(text.substr(1, text.size() - 2), true);
    if (auto v4 = parseAddressOf(text, false)) return v4;
    return parseAddressOf(text, true);
}

}  // namespace platform
