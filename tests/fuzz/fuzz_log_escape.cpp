// What a client sends, or a file is called, as the logs show it: never a control byte, a DEL,
// a C1 control or malformed UTF-8 that a terminal following the log would act on; within the
// room the callers reserve; and text that needs no escaping shown unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session/log_record.h"
#include "fuzz_check.h"

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequenceAt(std::string_view text, std::size_t i, std::uint32_t& point) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                                        : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    point = length == 1 ? lead : lead & (0xffu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        point = (point << 6) | (byte(i + k) & 0x3fu);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    return length;
}

bool isControl(std::uint32_t point) { return point < 0x20 || (point >= 0x7f && point <= 0x9f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<char> out(size * velmora::kLogEscapeGrowth + 1, '#');
    const std::size_t written = velmora::escapeForLog(input, out.data());
    FUZZ_CHECK(written <= size * velmora::kLogEscapeGrowth);
    FUZZ_CHECK(out[size * velmora::kLogEscapeGrowth] == '#');  // nothing written past the room
    const std::string_view shown(out.data(), written);
    bool clean = true;
    for (std::size_t i = 0; i < shown.size();) {
        std::uint32_t point = 0;
        const std::size_t length = sequenceAt(shown, i, point);
        FUZZ_CHECK(length > 0);
        FUZZ_CHECK(!isControl(point));
        i += length;
    }
    for (std::size_t i = 0; i < input.size() && clean;) {
        std::uint32_t point = 0;
        const std::size_t length = sequenceAt(input, i, point);
        clean = length > 0 && !isControl(point);
        i += length;
    }
    if (clean) FUZZ_CHECK(shown == input);
    FUZZ_CHECK(velmora::oneLine(input) == std::string(shown));
    return 0;
}
