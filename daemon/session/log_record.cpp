// What the transfer log and the user log share: the national date order and printf-style records.
#include "daemon/session/log_record.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace velmora {

std::array<int, 3> orderedDate(const platform::DateTime& time, int dateFormat) {
    const int year = time.year % 100;
    switch (dateFormat) {
    case 0: return {time.month, time.day, year};
    case 2: return {year, time.month, time.day};
    default: return {time.day, time.month, year};
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` that encodes no
// control character; 0 when there is none (a lone or cut continuation byte, an overlong
// form, a surrogate, a code point above U+10FFFF, or a C1 control).
std::size_t printableSequence(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3fu);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    if (point <= 0x9f) return 0;  // C1 controls: CSI (U+009B) and friends
    return length;
}

}  // namespace

std::size_t escapeForLog(std::string_view text, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t plain = c >= 0x20 && c < 0x7f ? 1 : c >= 0x80 ? printableSequence(text.substr(i)) : 0;
        if (plain > 0) {
            for (std::size_t k = 0; k < plain; ++k) out[written++] = text[i + k];
            i += plain;
            continue;
        }
        out[written++] = '\\';
        out[written++] = 'x';
        out[written++] = kHex[c >> 4];
        out[written++] = kHex[c & 0x0f];
        ++i;
    }
    return written;
}

std::string oneLine(std::string_view text) {
    std::string line(text.size() * kLogEscapeGrowth, '\0');
    // SECURITY: a line break from outside would split a log record in two, and a terminal
    // escape would rewrite what an administrator reads with tail -f. Guarded by
    // test_hardening.py::test_logs_show_control_bytes_escaped.
    line.resize(escapeForLog(text, line.data()));
    return line;
}

std::string formatRecord(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

}  // namespace velmora
