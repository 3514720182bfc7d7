// What the transfer log and the user log share: the national date order and printf-style records.
#include "daemon/session/log_record.h"

#include <cstdarg>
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

std::string oneLine(std::string_view text) {
    std::string line(text);
    // SECURITY: a line break from outside would split a reply or log record in two. Guarded
    // by test_hardening.py::test_names_on_disk_with_control_bytes_are_shown_with_question_marks.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = '?';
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
