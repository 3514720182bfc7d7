#include "daemon/transfer/ascii_convert.h"

#include <cstring>

namespace velmora {

namespace {

// The first CR or LF at or after `from`, or `end`.
const char* nextLineEndByte(const char* from, const char* end) {
    while (from < end && *from != '\r' && *from != '\n') ++from;
    return from;
}

}  // namespace

std::size_t convertToAscii(AsciiConverter& converter, const char* data, std::size_t length,
                           char* out) {
    const char* in = data;
    const char* const end = data + length;
    char* next = out;
    if (converter.afterCr && in < end) {
        *next++ = *in++;
        converter.afterCr = false;
    }
    while (in < end) {
        const char* stop = nextLineEndByte(in, end);
        std::memcpy(next, in, static_cast<std::size_t>(stop - in));
        next += stop - in;
        in = stop;
        if (in == end) break;
        if (*in == '\n') {
            *next++ = '\r';
            *next++ = *in++;
            continue;
        }
        *next++ = *in++;  // a CR: its partner goes out unchanged, whatever it is
        if (in == end) {
            converter.afterCr = true;
            break;
        }
        *next++ = *in++;
    }
    return static_cast<std::size_t>(next - out);
}

}  // namespace velmora
