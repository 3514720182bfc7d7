// The transfer log: one line per completed transfer.
#include "daemon/session/transfer_log.h"

#include <cinttypes>

#include "daemon/session/log_record.h"
#include "daemon/settings/settings.h"
#include "platform/host_lookup.h"

namespace velmora {

namespace {

platform::NetAddress transferAddress(const Connection& connection) {
    if (!connection.dataSocket.valid() || !connection.dataPeerAddress) return connection.peerAddress;
    return *connection.dataPeerAddress;
}

}  // namespace

void writeTransferLog(Connection& connection, const std::string& platformPath, int direction) {
    const ServerSettings& settings = serverSettings();
    if (settings.transferLogEnabled) {
        const platform::DateTime time = platform::now();
        const auto date = orderedDate(time, settings.dateFormat);
        const std::string address = platform::addressText(transferAddress(connection));
        settings.transferLogFile.write(formatRecord(
            "%" PRIu32 ":%02d%02d%02d %02d%02d%02d %-16s%-9s%8" PRIu64 " %s\r\n", connection.serial, date[0],
            date[1], date[2], time.hours, time.minutes, time.seconds, address.c_str(),
            direction == kTransferSent ? "sent" : "received", connection.transferSize, oneLine(platformPath).c_str()));
    }
    connection.transferSize = 0;
}

}  // namespace velmora
