// What the transfer log and the user log share: the date order of the national settings
// and printf-style records.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velmora {

// Day, month and year (modulo 100) in the order of `dateFormat`: 0 month-day-year,
// 2 year-month-day, 1 and every other value day-month-year.
std::array<int, 3> orderedDate(const platform::DateTime& time, int dateFormat);

// Every byte of text that a terminal showing a log (tail -f, less -R) could take for a
// command is written as "\x" and two lower-case hex digits: bytes below 0x20, DEL (0x7f),
// the C1 controls U+0080..U+009F and every byte that is not part of well-formed UTF-8.
// Everything else (printable ASCII, well-formed UTF-8, the backslash itself) stays as it is.
// At most kLogEscapeGrowth output bytes come from one input byte.
inline constexpr std::size_t kLogEscapeGrowth = 4;

// Writes the shown form of `text` to `out`, which has room for kLogEscapeGrowth bytes per
// byte of text; returns the bytes written.
std::size_t escapeForLog(std::string_view text, char* out);

// Text taken from a client or a file name, made fit for one log line (escapeForLog): no
// record can be ended early to forge the next one, and no terminal escape reaches a reader.
std::string oneLine(std::string_view text);

// A printf-style record of any length.
[[gnu::format(printf, 1, 2)]] std::string formatRecord(const char* format, ...);

}  // namespace velmora
