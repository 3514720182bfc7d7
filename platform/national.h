// The national settings: date order and the date and time separators.
#pragma once

namespace platform {

// The national date settings, taken from the locale after setlocale(LC_ALL, "").
struct NationalSettings {
    int dateFormat = 0;        // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char dateSeparator = '/';  // '\0' when the locale shows none
    char timeSeparator = ':';
};

NationalSettings nationalSettings();

}  // namespace platform
