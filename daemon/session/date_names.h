// The names every date written in words uses: the start banner, the connect line, the "%t"
// macro and the listings.
#pragma once

#include <array>

namespace velmora {

inline constexpr std::array<const char*, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0 = Sunday.
inline const char* weekdayName(int weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdayNames[static_cast<std::size_t>(weekday)] : "???";
}

// 1 = January.
inline const char* monthName(int month) {
    return month >= 1 && month <= 12 ? kMonthNames[static_cast<std::size_t>(month - 1)] : "???";
}

}  // namespace velmora
