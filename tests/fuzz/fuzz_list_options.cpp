// LIST and NLST option words: reading them never crashes, the path begins inside the
// argument, and the options read are consistent.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "daemon/transfer/listing.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    velmora::ListOptions options;
    velmora::InsertOperation insert = velmora::insertByName;
    velmora::LineWriter writer = velmora::writeShortLine;
    const std::size_t start = velmora::readListOptions(argument, options, insert, writer);
    FUZZ_CHECK(start <= argument.size());
    FUZZ_CHECK(options.sortDirection == 1 || options.sortDirection == -1);
    FUZZ_CHECK(insert == velmora::insertByName || insert == velmora::insertByTime || insert == velmora::insertBySize);
    FUZZ_CHECK(writer == velmora::writeShortLine || writer == velmora::writeLongLine);
    // Before the path lie only blanks and option words, and the path begins with no blank.
    bool sawLong = false;
    bool ended = false;
    for (std::size_t pos = argument.empty() ? 0 : 1; pos < start;) {
        if (argument[pos] == ' ') {
            ++pos;
            continue;
        }
        FUZZ_CHECK(argument[pos] == '-' && !ended);
        const std::size_t end = std::min(argument.find(' ', pos), argument.size());
        const std::string word = argument.substr(pos, end - pos);
        sawLong = sawLong || word.find('l', 1) != std::string::npos;
        ended = word.find('-', 1) != std::string::npos;
        pos = end;
    }
    if (start > 0 && start < argument.size()) FUZZ_CHECK(argument[start] != ' ');
    FUZZ_CHECK(sawLong == (writer == velmora::writeLongLine));
    return 0;
}
