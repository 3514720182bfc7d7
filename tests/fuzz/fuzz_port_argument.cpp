// PORT arguments: parsing never crashes, and the refusal of privileged ports agrees with the
// port that was parsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/transfer/port_argument.h"
#include "fuzz_check.h"
#include "platform/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    const auto target = velmora::parsePortArgument(argument.c_str());
    if (!target) return 0;
    const std::uint16_t port = platform::toHostOrder(target->port);
    FUZZ_CHECK(velmora::isAllowedDataPort(port) == (port >= velmora::kLowestDataPort));
    // Six plain numbers of 0..255 read back exactly.
    unsigned n[6];
    int used = 0;
    if (std::sscanf(argument.c_str(), "%3u,%3u,%3u,%3u,%3u,%3u%n", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &used) == 6 &&
        static_cast<std::size_t>(used) == argument.size() && argument.find_first_not_of("0123456789,") == std::string::npos) {
        bool small = true;
        for (unsigned v : n) small = small && v <= 255;
        if (small) {
            FUZZ_CHECK(port == n[4] * 256 + n[5]);
            const auto* bytes = reinterpret_cast<const unsigned char*>(&target->address);
            FUZZ_CHECK(bytes[0] == n[0] && bytes[1] == n[1] && bytes[2] == n[2] && bytes[3] == n[3]);
        }
    }
    return 0;
}
