// Names and dotted forms of IPv4 addresses, for the logs.
#include "platform/host_lookup.h"

#include <netdb.h>

#include "platform/socket.h"
#include "platform/socket_address.h"

namespace platform {

std::optional<std::string> hostNameOf(const NetAddress& address) {
    sockaddr_storage peer {};
    const socklen_t length = makeSocketAddress(address, 0, peer);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail. Otherwise getnameinfo would succeed with
    // the numeric form, which would pass for a host name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(name);
}

NetAddress socketPeerAddress(int socket) {
    NetAddress address;
    std::uint16_t port = 0;
    // A fresh NetAddress goes back on failure, whatever the failed call left in `address`.
    if (socket < 0 || !peerAddressOf(socket, address, port)) return NetAddress {};
    return address;
}

}  // namespace platform
