// The line-end conversion of type A downloads: every LF that does not follow a CR goes out as
// CR LF. A CR and the byte after it go out unchanged, even when that byte is in the next
// block, so a file converts the same however it is cut into blocks.
#pragma once

#include <cstddef>

namespace velmora {

struct AsciiConverter {
    bool afterCr = false;  // the last byte converted was a CR whose partner is still to come
};

// The most bytes convertToAscii can produce from `length` input bytes.
constexpr std::size_t asciiBound(std::size_t length) { return 2 * length; }

// Converts `length` bytes into `out`, which has room for asciiBound(length) bytes, and
// returns the number of bytes written there.
std::size_t convertToAscii(AsciiConverter& converter, const char* data, std::size_t length,
                           char* out);

}  // namespace velmora
