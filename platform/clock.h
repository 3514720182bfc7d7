// The local date and time.
#pragma once

#include <cstdint>

namespace platform {

// A local date and time, as the daemon prints it.
struct DateTime {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
    int day = 1;
    int month = 1;      // 1 = January
    int year = 1980;
    int weekday = 0;    // 0 = Sunday
};

DateTime now();                            // local time, TZ respected
DateTime fromUnixTime(std::int64_t seconds);  // local time of a file time stamp

}  // namespace platform
