// The line-end conversion of type A downloads.
#include "daemon/transfer/ascii_convert.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// The first `byte` at or after `from`, or `end`.
const char* find(const char* from, const char* end, char byte) {
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
}

}  // namespace

// Text between line-end bytes is copied in runs; the next CR and the next LF are each found
// with memchr and looked for again only once passed, so every byte is scanned at most twice
// whatever the mix of CRs and LFs.
std::size_t convertToAscii(AsciiConverter& converter, const char* data, std::size_t length,
                           char* out) {
    const char* in = data;
    const char* const end = data + length;
    char* next = out;
    if (converter.afterCr && in < end) {
        *next++ = *in++;
        converter.afterCr = false;
    }
    const char* nextCr = find(in, end, '\r');
    const char* nextLf = find(in, end, '\n');
    while (in < end) {
        if (nextCr < in) nextCr = find(in, end, '\r');
        if (nextLf < in) nextLf = find(in, end, '\n');
        const char* stop = std::min(nextCr, nextLf);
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
