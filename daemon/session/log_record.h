// What the transfer log and the user log share: the date order of the national settings
// and printf-style records.
#pragma once

#include <array>
#include <string>

#include "platform/clock.h"

namespace velmora {

// Day, month and year (modulo 100) in the order of `dateFormat`: 0 month-day-year,
// 2 year-month-day, 1 and every other value day-month-year.
std::array<int, 3> orderedDate(const platform::DateTime& time, int dateFormat);

// A printf-style record of any length.
[[gnu::format(printf, 1, 2)]] std::string formatRecord(const char* format, ...);

}  // namespace velmora
