// The two line writers of LIST and NLST and the listing's output buffer.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "daemon/transfer/ascii_convert.h"
#include "daemon/transfer/listing.h"
#include "platform/clock.h"
#include "platform/data_io.h"

namespace velmora {

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Listing output goes out in blocks of at least this many bytes: few, large sends.
constexpr std::size_t kListingBlock = 256 * 1024;

bool isDirectory(const ListEntry& entry) { return (entry.attributes & platform::kAttrDirectory) != 0; }

// The fixed fields of a long line are put together here and appended with the name in one go.
struct LineFields {
    char text[80];
    char* end = text;
};

void put(LineFields& f, std::string_view text) {
    std::memcpy(f.end, text.data(), text.size());
    f.end += text.size();
}

// Right-aligns the decimal digits of `value` in a field of `width` characters (wider values
// take the room they need).
void putNumber(LineFields& f, std::uint64_t value, std::size_t width, char fill) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::size_t length = static_cast<std::size_t>(end - digits);
    for (std::size_t i = length; i < width; ++i) *f.end++ = fill;
    put(f, std::string_view(digits, length));
}

// "%crw-%c%c%-7c0 0        0%16lu %s %2u ": 49 characters.
void putHead(LineFields& f, const ListEntry& entry) {
    const std::uint32_t a = entry.attributes;
    *f.end++ = isDirectory(entry) ? 'd' : '-';
    put(f, "rw-");
    *f.end++ = (a & platform::kAttrArchive) ? 'a' : '-';
    *f.end++ = (a & platform::kAttrHidden) ? 'h' : '-';
    *f.end++ = (a & platform::kAttrSystem) ? 's' : '-';
    put(f, "      0 0        0");
    putNumber(f, entry.size, 16, ' ');
    *f.end++ = ' ';
    put(f, entry.month >= 1 && entry.month <= 12 ? kMonthNames[entry.month - 1] : "???");
    *f.end++ = ' ';
    putNumber(f, entry.day, 2, ' ');
    *f.end++ = ' ';
}

// Entries of the last five months, and of the future, show the time; older ones the year.
// Only whole months count: the day of the month plays no part.
void putWhen(LineFields& f, const ListEntry& entry, unsigned currentYear, unsigned currentMonth) {
    const long entryMonths = (1980L + entry.year) * 12 + entry.month;
    const long recent = static_cast<long>(currentYear) * 12 + static_cast<long>(currentMonth) - 6;
    if (entryMonths > recent) {
        putNumber(f, entry.hour, 2, '0');
        *f.end++ = ':';
        putNumber(f, entry.minute, 2, '0');
        *f.end++ = ' ';
    } else {
        putNumber(f, 1980u + entry.year, 4, ' ');
        put(f, "  ");
    }
}

void appendLongLine(std::string& out, const ListEntry& entry, unsigned markDirectories, unsigned currentYear,
                    unsigned currentMonth) {
    LineFields fields;
    putHead(fields, entry);
    putWhen(fields, entry, currentYear, currentMonth);
    out.append(fields.text, static_cast<std::size_t>(fields.end - fields.text));
    appendShownName(out, entry.name);
    if (markDirectories && isDirectory(entry)) out += '/';
    out += '\n';
}

void readToday(ListOptions& options) {
    const platform::DateTime today = platform::now();
    options.currentYear = static_cast<unsigned>(today.year);
    options.currentMonth = static_cast<unsigned>(today.month);
}

}  // namespace

void appendShownName(std::string& out, std::string_view name) {
    // SECURITY: a name with a CR, LF or other control byte could forge listing lines (and
    // confuse the terminal that shows them): each such byte is shown as "?". Guarded by
    // test_hardening.py::test_names_on_disk_with_control_bytes_are_shown_with_question_marks.
    const auto shown = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c; };
    if (std::none_of(name.begin(), name.end(), [&](char c) { return shown(c) != c; })) {
        out.append(name);  // the common case: one append
        return;
    }
    for (const char c : name) out += shown(c);
}

std::string formatLongLine(const ListEntry& entry, unsigned markDirectories, unsigned currentYear,
                           unsigned currentMonth) {
    std::string line;
    appendLongLine(line, entry, markDirectories, currentYear, currentMonth);
    return line;
}

void writeLongLine(ListOptions& options, const ListEntry& entry, bool) {
    if (options.sendFailed) return;
    // The date is read again for each block: a listing that runs into a new month shows the
    // rest of its lines as they would be listed then.
    if (options.currentYear == 0) readToday(options);
    appendLongLine(options.output, entry, options.markDirectories, options.currentYear, options.currentMonth);
    if (options.output.size() >= kListingBlock) flushListing(options);
}

void writeShortLine(ListOptions& options, const ListEntry& entry, bool lastOfDirectory) {
    if (options.sendFailed) return;
    std::string& out = options.output;
    out += options.namePrefix;
    appendShownName(out, entry.name);
    std::size_t shown = options.namePrefix.size() + entry.name.size();
    if (options.markDirectories && isDirectory(entry)) {
        out += '/';
        ++shown;
    }
    if (!options.columns || lastOfDirectory) {
        out += '\n';
        options.columnCount = 0;
    } else if (options.columnsPerLine > ++options.columnCount) {
        if (shown < options.columnWidth) out.append(options.columnWidth - shown, ' ');
    } else {
        out += '\n';
        options.columnCount = 0;
    }
    if (out.size() >= kListingBlock) flushListing(options);
}

void appendListing(ListOptions& options, std::string_view text) {
    if (options.sendFailed) return;
    options.output.append(text);
    if (options.output.size() >= kListingBlock) flushListing(options);
}

// One send per block. In type A the listing converts as one stream, so where the blocks are
// cut does not change a byte of it.
void flushListing(ListOptions& options) {
    options.currentYear = 0;
    if (options.sendFailed || options.output.empty()) {
        options.output.clear();
        return;
    }
    const char* data = options.output.data();
    std::size_t length = options.output.size();
    if (options.transferType == 'A') {
        options.converted.resize(asciiBound(length));
        length = convertToAscii(options.asciiState, data, length, options.converted.data());
        data = options.converted.data();
    }
    if (platform::streamSend(*options.stream, data, length) < 0) options.sendFailed = true;
    options.output.clear();
}

}  // namespace velmora
