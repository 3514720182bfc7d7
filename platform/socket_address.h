// The IPv4 socket address of an address and a port, both already in network order. Shared by
// the platform's socket files only.
#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace platform {

inline sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in socketAddress {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = port;
    return socketAddress;
}

}  // namespace platform
