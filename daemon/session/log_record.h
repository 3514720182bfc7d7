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

// Text taken from a client or a file name, made fit for one reply or log line: each CR and
// LF becomes "?", so nobody can end a record early and forge the next one.
std::string oneLine(std::string_view text);

// A printf-style record of any length.
[[gnu::format(printf, 1, 2)]] std::string formatRecord(const char* format, ...);

}  // namespace velmora
