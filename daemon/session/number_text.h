// Numbers in command arguments and options, read the way the C library's strtoul reads them,
// but to a fixed width: the daemon's counters and limits are 32-bit whatever the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

// Leading white space is skipped and an optional sign taken; base 0 reads a 0x prefix as
// hexadecimal and a leading 0 as octal. No digits give 0 with `end` = 0; a value above `max`
// gives `max`; a minus sign negates modulo max + 1. `end` is the index behind the digits.
std::uint64_t parseUnsigned(std::string_view text, int base, std::uint64_t max, std::size_t& end);

inline std::uint32_t parseUnsigned32(std::string_view text, int base) {
    std::size_t end = 0;
    return static_cast<std::uint32_t>(parseUnsigned(text, base, UINT32_MAX, end));
}

}  // namespace velmora
