// Message files: splitting into lines and expanding the "%" macros never crash; lines hold no
// line feed, text without "%" comes out as it went in, each macro adds at most its value, and
// no macro adds a carriage return (a client's value must not end a reply line).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/session/message_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line holds the values a client controls (user name and guest id); the rest is
    // the file.
    const std::size_t end = input.find('\n');
    const std::string_view values = end == std::string_view::npos ? std::string_view() : input.substr(0, end);
    const std::string_view content = end == std::string_view::npos ? input : input.substr(end + 1);
    velmora::MacroValues macros;
    macros.userName = std::string(values.substr(0, values.size() / 2));
    macros.guestId = std::string(values.substr(values.size() / 2));
    macros.cwd = "/pub/";
    macros.hostName = "host";
    macros.windowTitle = "title";
    std::size_t lineBytes = 0;
    for (const std::string_view line : velmora::messageFileLines(content)) {
        FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        lineBytes += line.size();
        const std::string expanded = velmora::expandMessageLine(line, macros);
        const std::string_view text = line.substr(0, line.find('\0'));
        if (text.find('%') == std::string_view::npos) FUZZ_CHECK(expanded == text);
        // The longest value a macro can give: the names, the date text, a number.
        const std::size_t longest = 64 + macros.userName.size() + macros.guestId.size();
        FUZZ_CHECK(expanded.size() <= text.size() * longest + 1);
        FUZZ_CHECK(std::count(expanded.begin(), expanded.end(), '\r') <= std::count(text.begin(), text.end(), '\r'));
    }
    FUZZ_CHECK(lineBytes <= content.size());
    return 0;
}
