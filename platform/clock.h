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

// Milliseconds of a clock that never jumps with the wall clock, for measuring waits and
// durations.
std::uint64_t steadyMilliseconds();

DateTime now();                            // local time, TZ respected
std::int64_t unixSeconds();                // the wall clock in seconds since 1970 (UTC)
DateTime fromUnixTime(std::int64_t seconds);  // local time of a file time stamp
DateTime utcFromUnixTime(std::int64_t seconds);  // the same in UTC, as the modern replies give it

// Seconds since 1970 of a UTC date and time; false when the fields name no such moment
// (month 13, 31 February, hour 24 and the like).
bool unixTimeFromUtc(const DateTime& utc, std::int64_t& seconds);

}  // namespace platform
