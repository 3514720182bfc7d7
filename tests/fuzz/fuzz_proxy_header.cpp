// PROXY headers from a balancer: parsing never reads past what arrived, a complete header
// parses the same from its own bytes, every shorter beginning of it only asks for more, and
// each version is accepted only where it was allowed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/control/proxy_header.h"
#include "fuzz_check.h"

namespace {

using velmora::ProxyProtocol;
using velmora::ProxyScan;

bool isVersionTwo(std::string_view bytes) { return !bytes.empty() && bytes.front() == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const ProxyProtocol accepted : {ProxyProtocol::off, ProxyProtocol::v1, ProxyProtocol::v2, ProxyProtocol::any}) {
        const velmora::ProxyParse parse = velmora::parseProxyHeader(bytes, accepted);
        if (accepted == ProxyProtocol::off) FUZZ_CHECK(parse.scan == ProxyScan::invalid);
        if (parse.scan != ProxyScan::complete) continue;
        FUZZ_CHECK(parse.length > 0 && parse.length <= bytes.size());
        const std::string_view header = bytes.substr(0, parse.length);
        if (isVersionTwo(header)) {
            FUZZ_CHECK(accepted == ProxyProtocol::v2 || accepted == ProxyProtocol::any);
            FUZZ_CHECK(parse.length <= velmora::kProxyV2MaxLength);
        } else {
            FUZZ_CHECK(accepted == ProxyProtocol::v1 || accepted == ProxyProtocol::any);
            FUZZ_CHECK(parse.length <= velmora::kProxyV1MaxLength);
            // A text header never carries a NUL; a balancer's line with one is refused.
            FUZZ_CHECK(header.find('\0') == std::string_view::npos);
            FUZZ_CHECK(header.substr(header.size() - 2) == "\r\n");
        }
        // What follows the header is the client's, and does not change how it was read.
        const velmora::ProxyParse alone = velmora::parseProxyHeader(header, accepted);
        FUZZ_CHECK(alone.scan == ProxyScan::complete && alone.length == parse.length);
        FUZZ_CHECK(alone.header.hasClient == parse.header.hasClient);
        FUZZ_CHECK(alone.header.client == parse.header.client && alone.header.clientPort == parse.header.clientPort);
        // A header that arrives a piece at a time is waited for, never refused half-way.
        for (std::size_t cut = 0; cut < header.size(); ++cut)
            FUZZ_CHECK(velmora::parseProxyHeader(header.substr(0, cut), accepted).scan == ProxyScan::incomplete);
    }
    return 0;
}
