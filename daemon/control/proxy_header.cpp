// Parsing of PROXY protocol headers: the text line of version 1 and the binary block of
// version 2, strictly, since whatever they say becomes the client's address.
#include "daemon/control/proxy_header.h"

#include "platform/address_range.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr char kV2Signature[] = "\r\n\r\n\0\r\nQUIT\n";
constexpr std::string_view kV2SignatureView(kV2Signature, 12);

constexpr std::uint8_t kV2Version = 0x2;
constexpr std::uint8_t kV2CommandLocal = 0x0;
constexpr std::uint8_t kV2CommandProxy = 0x1;
constexpr std::uint8_t kV2Unspecified = 0x00;
constexpr std::uint8_t kV2TcpOverIpv4 = 0x11;
constexpr std::uint8_t kV2TcpOverIpv6 = 0x21;
constexpr std::size_t kV2Ipv4Block = 12;  // two addresses of 4 bytes, two ports
constexpr std::size_t kV2Ipv6Block = 36;  // two addresses of 16 bytes, two ports

ProxyParse invalid() { return {ProxyScan::invalid, 0, {}}; }
ProxyParse incomplete() { return {ProxyScan::incomplete, 0, {}}; }

// True when `bytes` is a beginning of `whole` (or the whole and more).
bool beginsLike(std::string_view bytes, std::string_view whole) {
    const std::size_t n = std::min(bytes.size(), whole.size());
    return bytes.substr(0, n) == whole.substr(0, n);
}

std::vector<std::string_view> splitBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        fields.push_back(text.substr(start, blank - start));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

// A decimal port 0..65535 without sign or leading zeros.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ProxyParse parseV1(std::string_view bytes) {
    const std::size_t end = bytes.substr(0, kProxyV1MaxLength).find("\r\n");
    if (end == std::string_view::npos) {
        // A line feed without its CR, or no end within the longest line, is not a header.
        if (bytes.substr(0, kProxyV1MaxLength).find('\n') != std::string_view::npos) return invalid();
        return bytes.size() >= kProxyV1MaxLength ? invalid() : incomplete();
    }
    const std::string_view line = bytes.substr(kV1Prefix.size(), end - kV1Prefix.size());
    // SECURITY: whatever the line says becomes the client's address, so it is printable text
    // only: no NUL or other control byte hides in it. Guarded by ProxyHeader.BrokenHeadersAreRefused
    // ("v1 UNKNOWN with a NUL") and test_hardening.py::test_slow_clients_are_bounded.
    if (std::any_of(line.begin(), line.end(), [](char c) { return c < 0x20 || c > 0x7e; })) return invalid();
    ProxyParse parse {ProxyScan::complete, end + 2, {}};
    if (line == "UNKNOWN" || line.substr(0, 8) == "UNKNOWN ") return parse;  // addresses to be ignored
    const auto fields = splitBlanks(line);
    if (fields.size() != 5) return invalid();
    bool v6 = false;
    if (fields[0] == "TCP4")
        v6 = false;
    else if (fields[0] == "TCP6")
        v6 = true;
    else
        return invalid();
    const auto client = platform::parseAddressOf(fields[1], v6);
    const auto server = platform::parseAddressOf(fields[2], v6);
    const auto clientPort = parsePort(fields[3]);
    const auto serverPort = parsePort(fields[4]);
    if (!client || !server || !clientPort || !serverPort) return invalid();
    parse.header = {true, platform::withoutMapping(*client), *clientPort, platform::withoutMapping(*server),
                    *serverPort};
    return parse;
}

std::uint16_t readPort(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

ProxyParse parseV2(std::string_view bytes) {
    if (bytes.size() < kProxyV2FixedLength) return incomplete();
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t version = head[12] >> 4;
    const std::uint8_t command = head[12] & 0x0f;
    const std::uint8_t family = head[13];
    const std::size_t length = kProxyV2FixedLength + readPort(head + 14);
    if (version != kV2Version || (command != kV2CommandLocal && command != kV2CommandProxy)) return invalid();
    if (length > kProxyV2MaxLength) return invalid();
    if (bytes.size() < length) return incomplete();
    ProxyParse parse {ProxyScan::complete, length, {}};
    // LOCAL: the balancer speaks for itself, whatever address block follows.
    if (command == kV2CommandLocal || family == kV2Unspecified) return parse;
    const std::uint8_t* block = head + kProxyV2FixedLength;
    const std::size_t blockLength = length - kProxyV2FixedLength;
    ProxyHeader& header = parse.header;
    if (family == kV2TcpOverIpv4) {
        if (blockLength < kV2Ipv4Block) return invalid();
        std::memcpy(header.client.bytes.data(), block, 4);
        std::memcpy(header.server.bytes.data(), block + 4, 4);
        header.clientPort = readPort(block + 8);
        header.serverPort = readPort(block + 10);
    } else if (family == kV2TcpOverIpv6) {
        if (blockLength < kV2Ipv6Block) return invalid();
        header.client.v6 = header.server.v6 = true;
        std::memcpy(header.client.bytes.data(), block, 16);
        std::memcpy(header.server.bytes.data(), block + 16, 16);
        header.client = platform::withoutMapping(header.client);
        header.server = platform::withoutMapping(header.server);
        header.clientPort = readPort(block + 32);
        header.serverPort = readPort(block + 34);
    } else {
        return invalid();  // datagrams and local sockets are not FTP clients
    }
    header.hasClient = true;
    return parse;
}

}  // namespace

ProxyParse parseProxyHeader(std::string_view bytes, ProxyProtocol accepted) {
    const bool v1 = accepted == ProxyProtocol::v1 || accepted == ProxyProtocol::any;
    const bool v2 = accepted == ProxyProtocol::v2 || accepted == ProxyProtocol::any;
    if (bytes.empty()) return v1 || v2 ? incomplete() : invalid();
    if (v1 && beginsLike(bytes, kV1Prefix))
        return bytes.size() < kV1Prefix.size() ? incomplete() : parseV1(bytes);
    if (v2 && beginsLike(bytes, kV2SignatureView))
        return bytes.size() < kV2SignatureView.size() ? incomplete() : parseV2(bytes);
    return invalid();
}

}  // namespace velmora
