// The local date and time.
#include "platform/clock.h"

#include <ctime>
#include <sys/time.h>

namespace platform {

namespace {

// Reads the system clocks and converts between Unix seconds and calendar fields. Local and UTC
// conversions both end in fromTm, which turns tm's zero-based month and years since 1900 into
// calendar numbers; unixTimeFromUtc reverses those shifts. steadyMilliseconds uses the monotonic
// clock, so its values are good for intervals, not dates.
DateTime fromTm(const std::tm& tm, int hundredths) {
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, hundredths, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_wday};
}

}  // namespace

std::uint64_t steadyMilliseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

DateTime now() {
    timeval tv {};
    ::gettimeofday(&tv, nullptr);
    std::tm tm {};
    const std::time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &tm);
    // Microseconds are cut, not rounded: 987654 gives 98.
    return fromTm(tm, static_cast<int>(tv.tv_usec / 10000));
}

std::int64_t unixSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

DateTime fromUnixTime(std::int64_t seconds) {
    std::tm tm {};
    const std::time_t time = static_cast<std::time_t>(seconds);
    ::localtime_r(&time, &tm);
    return fromTm(tm, 0);
}

DateTime utcFromUnixTime(std::int64_t seconds) {
    std::tm tm {};
    const std::time_t time = static_cast<std::time_t>(seconds);
    ::gmtime_r(&time, &tm);
    return fromTm(tm, 0);
}

// The weekday and hundredths of `utc` are ignored; `seconds` is set only on success.
bool unixTimeFromUtc(const DateTime& utc, std::int64_t& seconds) {
    std::tm tm {};
    tm.tm_year = utc.year - 1900;
    tm.tm_mon = utc.month - 1;
    tm.tm_mday = utc.day;
    tm.tm_hour = utc.hours;
    tm.tm_min = utc.minutes;
    tm.tm_sec = utc.seconds;
    // A result of -1 is no proof of failure, being also the last second of 1969. 30 February comes
    // back in `tm` as a day in March.
    const std::time_t time = ::timegm(&tm);
    // timegm normalises out-of-range fields; a date that changed was no date.
    if (tm.tm_year != utc.year - 1900 || tm.tm_mon != utc.month - 1 || tm.tm_mday != utc.day ||
        tm.tm_hour != utc.hours || tm.tm_min != utc.minutes || tm.tm_sec != utc.seconds)
        return false;
    seconds = static_cast<std::int64_t>(time);
    return true;
}

}  // namespace platform
