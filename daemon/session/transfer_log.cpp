// The transfer log: one line per completed transfer.
#include "daemon/session/transfer_log.h"

#include <cinttypes>

#include <algorithm>
#include <cstdio>

#include "daemon/session/date_names.h"
#include "daemon/session/log_record.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"
#include "platform/drives.h"
#include "platform/host_lookup.h"

namespace velmora {

namespace {

platform::NetAddress transferAddress(const Connection& connection) {
    // The data peer's address is used only while dataSocket is still valid, so the log line has to
    // be written before that socket is closed.
    if (!connection.dataSocket.valid() || !connection.dataPeerAddress) return connection.peerAddress;
    return *connection.dataPeerAddress;
}

// Log analysers split xferlog lines at blanks: a blank inside a field would shift every
// field after it. Control bytes are shown escaped, as in every log.
std::string oneField(const std::string& text) {
    // An empty field would leave two blanks in a row and lose its place in the line, for example
    // for a guest without an id.
    if (text.empty()) return "*";
    std::string field = oneLine(text);
    // A file "my file.txt" is logged as "my_file.txt", which cannot be told from a name that
    // really has the underscore.
    std::replace(field.begin(), field.end(), ' ', '_');
    return field;
}

// The wu-ftpd xferlog line: current-time (ctime form), transfer-time, remote-host,
// file-size, filename, transfer-type, special-action-flag, direction, access-mode,
// username, service-name, authentication-method, authenticated-user-id, completion-status.
std::string xferlogLine(const Connection& connection, const std::string& platformPath, int direction) {
    const platform::DateTime time = platform::now();
    // transferStartMs must come from the same steady clock; setting the system time during a
    // transfer then does not distort its duration.
    const std::uint64_t elapsedMs = platform::steadyMilliseconds() - connection.transferStartMs;
    // Rounded to the nearest second but at least 1: 1499 ms gives 1, 1500 ms gives 2, and 200 ms
    // gives 1 instead of 0.
    const long seconds = std::max<long>(1, static_cast<long>((elapsedMs + 500) / 1000));
    const bool guest = passwordKind(connection.userIndex) == PasswordKind::guest;
    // A guest is logged under the id kept in guestId, with access mode "a"; other users appear
    // under their account name with "r".
    const std::string user = guest ? connection.guestId.value_or("") : userName(connection.userIndex);
    // A path that has no host form is logged as it was passed in.
    const std::string file = platform::toHostPath(platform::driveMap(), platformPath).value_or(platformPath);
    char head[64];
    // The day is padded with a blank, not a zero, as ctime does it, so the 5th has two blanks
    // before it.
    std::snprintf(head, sizeof head, "%s %s %2d %02d:%02d:%02d %d", weekdayName(time.weekday), monthName(time.month),
                  time.day, time.hours, time.minutes, time.seconds, time.year);
    // Several fields are constant: "_" for no special action, "0 *" for no separate
    // authentication, and "c" for complete. The line ends in LF alone, unlike the daemon's own
    // format below.
    return std::string(head) + " " + std::to_string(seconds) + " " +
           platform::addressText(transferAddress(connection)) + " " + std::to_string(connection.transferSize) + " " +
           oneField(file) + " " + (connection.transferType == 'A' ? "a" : "b") + " _ " +
           (direction == kTransferSent ? "o" : "i") + " " + (guest ? "a" : "r") + " " + oneField(user) +
           " ftp 0 * c\n";
}

}  // namespace

void writeTransferLog(Connection& connection, const std::string& platformPath, int direction) {
    const ServerSettings& settings = serverSettings();
    if (settings.transferLogEnabled && settings.xferlogFormat) {
        settings.transferLogFile.write(xferlogLine(connection, platformPath, direction));
    } else if (settings.transferLogEnabled) {
        const platform::DateTime time = platform::now();
        // The three date parts come in the configured order, so the format string below prints
        // them by position without knowing which is the day.
        const auto date = orderedDate(time, settings.dateFormat);
        const std::string address = platform::addressText(transferAddress(connection));
        settings.transferLogFile.write(formatRecord(
            "%" PRIu32 ":%02d%02d%02d %02d%02d%02d %-16s%-9s%8" PRIu64 " %s\r\n", connection.serial, date[0],
            date[1], date[2], time.hours, time.minutes, time.seconds, address.c_str(),
            direction == kTransferSent ? "sent" : "received", connection.transferSize, oneLine(platformPath).c_str()));
    }
    // Both formats read transferSize, so it is cleared last, and also when the log is off, so that
    // this size does not stay behind.
    connection.transferSize = 0;
}

}  // namespace velmora
