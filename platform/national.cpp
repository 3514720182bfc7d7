// The national settings: date order and the date and time separators.
#include "platform/national.h"

#include <clocale>
#include <langinfo.h>
#include <string>

namespace platform {

namespace {

// "%m/%d/%y" -> the order of the fields and the first literal character between them.
void readFormat(const std::string& format, std::string& fields, char& separator) {
    separator = '\0';
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char field = format[++i];
            // E and O only modify the letter after them, so "%Ey" counts as y.
            if ((field == 'E' || field == 'O') && i + 1 < format.size()) field = format[++i];
            fields += field;
        } else if (!fields.empty() && separator == '\0') {
            separator = format[i];
        }
    }
}

}  // namespace

NationalSettings nationalSettings() {
    // Loads the locale from the environment for the whole process; before this nl_langinfo would
    // describe the C locale.
    std::setlocale(LC_ALL, "");
    NationalSettings settings;
    std::string dateFields;
    readFormat(::nl_langinfo(D_FMT), dateFields, settings.dateSeparator);
    const auto day = dateFields.find_first_of("de");
    const auto month = dateFields.find_first_of("mbB");
    const auto year = dateFields.find_first_of("yYC");
    // A field not found is npos, the largest value, so it never comes before a found one.
    // "%Y-%m-%d" gives "Ymd", year first, hence 2; "%d.%m.%Y" gives "dmY", day before month, hence
    // 1; "%m/%d/%y" falls through to 0.
    if (year != std::string::npos && year < month && year < day) settings.dateFormat = 2;
    else if (day != std::string::npos && month != std::string::npos && day < month) settings.dateFormat = 1;
    else settings.dateFormat = 0;
    std::string timeFields;
    readFormat(::nl_langinfo(T_FMT), timeFields, settings.timeSeparator);
    return settings;
}

}  // namespace platform
