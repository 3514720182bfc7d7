// The two line writers of LIST and NLST and the listing's output buffer.
#include <array>
#include <charconv>

#include "daemon/transfer/file_transfer.h"
#include "daemon/transfer/listing.h"
#include "platform/clock.h"

namespace velmora {

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDirectory(const ListEntry& entry) { return (entry.attributes & platform::kAttrDirectory) != 0; }

// Right-aligns the decimal digits of `value` in a field of `width` characters (wider values
// take the room they need).
void appendNumber(std::string& out, std::uint64_t value, std::size_t width, char fill) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::size_t length = static_cast<std::size_t>(end - digits);
    if (length < width) out.append(width - length, fill);
    out.append(digits, length);
}

// "%crw-%c%c%-7c0 0        0%16lu %s %2u ": 49 characters.
void appendHead(std::string& out, const ListEntry& entry) {
    const std::uint32_t a = entry.attributes;
    out += isDirectory(entry) ? 'd' : '-';
    out += "rw-";
    out += (a & platform::kAttrArchive) ? 'a' : '-';
    out += (a & platform::kAttrHidden) ? 'h' : '-';
    out += (a & platform::kAttrSystem) ? 's' : '-';
    out += "      0 0        0";
    appendNumber(out, entry.size, 16, ' ');
    out += ' ';
    out += entry.month >= 1 && entry.month <= 12 ? kMonthNames[entry.month - 1] : "???";
    out += ' ';
    appendNumber(out, entry.day, 2, ' ');
    out += ' ';
}

// Entries of the last five months, and of the future, show the time; older ones the year.
// Only whole months count: the day of the month plays no part.
void appendTail(std::string& out, const ListEntry& entry, unsigned currentYear, unsigned currentMonth) {
    const long entryMonths = (1980L + entry.year) * 12 + entry.month;
    const long recent = static_cast<long>(currentYear) * 12 + static_cast<long>(currentMonth) - 6;
    if (entryMonths > recent) {
        appendNumber(out, entry.hour, 2, '0');
        out += ':';
        appendNumber(out, entry.minute, 2, '0');
        out += ' ';
    } else {
        appendNumber(out, 1980u + entry.year, 4, ' ');
        out += "  ";
    }
    out += entry.name;
}

void appendLongLine(std::string& out, const ListEntry& entry, unsigned markDirectories, unsigned currentYear,
                    unsigned currentMonth) {
    appendHead(out, entry);
    appendTail(out, entry, currentYear, currentMonth);
    if (markDirectories && isDirectory(entry)) out += '/';
    out += '\n';
}

}  // namespace

std::string formatLongLine(const ListEntry& entry, unsigned markDirectories, unsigned currentYear,
                           unsigned currentMonth) {
    std::string line;
    appendLongLine(line, entry, markDirectories, currentYear, currentMonth);
    return line;
}

void writeLongLine(ListOptions& options, const ListEntry& entry, bool) {
    if (options.sendFailed) return;
    const platform::DateTime today = platform::now();  // read for each line
    appendLongLine(options.output, entry, options.markDirectories, static_cast<unsigned>(today.year),
                   static_cast<unsigned>(today.month));
    if (options.output.size() >= kDataBuffer) flushListing(options);
}

void writeShortLine(ListOptions& options, const ListEntry& entry, bool lastOfDirectory) {
    if (options.sendFailed) return;
    std::string& out = options.output;
    out += options.namePrefix;
    out += entry.name;
    std::size_t shown = options.namePrefix.size() + entry.nameLength;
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
    if (out.size() >= kDataBuffer) flushListing(options);
}

void appendListing(ListOptions& options, std::string_view text) {
    if (options.sendFailed) return;
    options.output.append(text);
    if (options.output.size() >= kDataBuffer) flushListing(options);
}

void flushListing(ListOptions& options) {
    if (!options.sendFailed && !options.output.empty() &&
        sendData(options.dataSocket, options.transferType, options.output.data(), options.output.size()) < 0)
        options.sendFailed = true;
    options.output.clear();
}

}  // namespace velmora
