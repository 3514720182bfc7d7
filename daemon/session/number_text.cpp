// Numbers in command arguments and options, read like strtoul but to a fixed width.
#include "daemon/session/number_text.h"

namespace velmora {

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any base up to 36, so a character that is no digit ends the digit loop.
    return 99;
}

}  // namespace

std::uint64_t parseUnsigned(std::string_view text, int base, std::uint64_t max, std::size_t& end) {
    end = 0;
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const bool hexPrefix = i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    // The prefix counts only when a hexadecimal digit follows it: "0x1F" gives 31, but "0xg" is
    // read as the number 0 with `end` at the x.
    if ((base == 0 || base == 16) && hexPrefix && i + 2 < text.size() && digitValue(text[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        // The leading 0 is not skipped, so a lone "0" still counts as a digit and is not taken for
        // missing input.
        base = (i < text.size() && text[i] == '0') ? 8 : 10;
    }
    const std::size_t first = i;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && digitValue(text[i]) < base; ++i) {
        const auto digit = static_cast<std::uint64_t>(digitValue(text[i]));
        // Tests value * base + digit > max without computing it, as that could wrap. With max 255
        // and base 10, value 25 accepts the digit 5 (250 / 10 = 25) and refuses 6 (249 / 10 = 24).
        if (value > (max - digit) / static_cast<std::uint64_t>(base)) overflow = true;
        if (!overflow) value = value * static_cast<std::uint64_t>(base) + digit;
    }
    if (i == first) return 0;
    // The loop keeps consuming digits after an overflow, so `end` lies behind the whole number
    // even then.
    end = i;
    if (overflow) return max;
    // Unsigned negation modulo max + 1, as the C library does for its own width.
    return negative ? ((max - value) + 1) & max : value;
}

}  // namespace velmora
