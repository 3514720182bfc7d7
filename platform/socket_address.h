// Socket addresses of an address record and a port (network order), and back. Shared by the
// platform's socket files only.
#pragma once

#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net_address.h"

namespace platform {

inline sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in socketAddress {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = port;
    return socketAddress;
}

// The socket address of either family; returns its length.
inline socklen_t makeSocketAddress(const NetAddress& address, std::uint16_t port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (!address.v6) {
        const sockaddr_in v4 = makeAddress(ipv4Value(address), port);
        std::memcpy(&out, &v4, sizeof v4);
        return sizeof v4;
    }
    sockaddr_in6 v6 {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = port;
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&out, &v6, sizeof v6);
    return sizeof v6;
}

// The address and port of a socket address; an IPv4-mapped IPv6 address comes back as IPv4.
// False for a family that is neither.
inline bool readSocketAddress(const sockaddr_storage& in, NetAddress& address, std::uint16_t& port) {
    if (in.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
        address = ipv4Address(v4.sin_addr.s_addr);
        port = v4.sin_port;
        return true;
    }
    if (in.ss_family != AF_INET6) return false;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
    port = v6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        std::uint32_t value;
        std::memcpy(&value, v6.sin6_addr.s6_addr + 12, sizeof value);
        address = ipv4Address(value);
        return true;
    }
    address.v6 = true;
    std::memcpy(address.bytes.data(), &v6.sin6_addr, 16);
    return true;
}

}  // namespace platform
