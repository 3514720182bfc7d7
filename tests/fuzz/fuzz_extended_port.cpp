// EPRT arguments: parsing never crashes, an accepted argument names a real port, and its
// address written back in its one text form parses to the same target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/transfer/extended_port_argument.h"
#include "daemon/transfer/port_argument.h"
#include "fuzz_check.h"
#include "platform/net_address.h"
#include "platform/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view argument(reinterpret_cast<const char*>(data), size);
    const auto target = velmora::parseExtendedPortArgument(argument);
    if (target.error != velmora::ExtendedPortError::none) return 0;
    const std::uint16_t port = platform::toHostOrder(target.port);
    FUZZ_CHECK(port != 0);
    FUZZ_CHECK(velmora::isAllowedDataPort(port) == (port >= velmora::kLowestDataPort));
    const std::string again = std::string("|") + (target.address.v6 ? "2" : "1") + "|" +
                              platform::addressText(target.address) + "|" + std::to_string(port) + "|";
    const auto reread = velmora::parseExtendedPortArgument(again);
    FUZZ_CHECK(reread.error == velmora::ExtendedPortError::none);
    FUZZ_CHECK(reread.address == target.address && reread.port == target.port);
    return 0;
}
