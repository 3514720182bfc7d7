// The PROXY protocol header (versions 1 and 2) that a balancer sends in front of a control
// connection, telling who the client really is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/settings/settings.h"
#include "platform/net_address.h"

namespace velmora {

// A version 1 header is one line of at most 107 bytes with its CR LF.
inline constexpr std::size_t kProxyV1MaxLength = 107;
// Version 2: the 16 fixed bytes; a header longer than the maximum (addresses and the
// extensions a balancer adds) is refused rather than read on without end.
inline constexpr std::size_t kProxyV2FixedLength = 16;
inline constexpr std::size_t kProxyV2MaxLength = 1024;

enum class ProxyScan {
    incomplete,  // a valid beginning: more bytes are needed
    invalid,     // not a header the daemon accepts
    complete,
};

struct ProxyHeader {
    // False for the LOCAL command (the balancer's own health check) and for headers that
    // carry no TCP addresses: the connection's own addresses stay in force.
    bool hasClient = false;
    platform::NetAddress client;      // the real client (an IPv4-mapped address as IPv4)
    std::uint16_t clientPort = 0;     // host order
    platform::NetAddress server;      // the address the client reached on the balancer
    std::uint16_t serverPort = 0;     // host order
};

struct ProxyParse {
    ProxyScan scan = ProxyScan::incomplete;
    std::size_t length = 0;  // bytes of the header when complete
    ProxyHeader header;
};

// Reads the header at the start of `bytes` (all that has arrived so far). `accepted` says
// which versions count; ProxyProtocol::off accepts none.
ProxyParse parseProxyHeader(std::string_view bytes, ProxyProtocol accepted);

}  // namespace velmora
