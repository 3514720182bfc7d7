// The user log: one record per login, written when the login ends.
#include "daemon/session/user_log.h"

#include <cinttypes>
#include <mutex>

#include "daemon/session/farm_sessions.h"
#include "daemon/session/log_record.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"
#include "platform/host_lookup.h"

namespace velmora {

namespace {

// The resolver is asked under this lock only: one lookup at a time.
std::mutex hostLookupMutex;

std::string peerHostName(const platform::NetAddress& address) {
    std::lock_guard lock(hostLookupMutex);
    return platform::hostNameOf(address).value_or(platform::addressText(address));
}

// With TLS enabled every record says whether the session was protected; without, the
// record keeps its classic form.
std::string protectionLine(const Connection& connection) {
    if (!serverSettings().tls.server) return {};
    if (!connection.controlTls) return "Protection: none\r\n";
    return "Protection: " + platform::tlsProtocol(*connection.controlTls) +
           (connection.protectData ? ", data protected\r\n" : ", data in the clear\r\n");
}

std::string userLogRecord(const Connection& connection, const platform::DateTime& logout) {
    const ServerSettings& settings = serverSettings();
    // The connection's peer, not the socket's: behind a balancer that is the client the
    // PROXY header named.
    const std::string host = peerHostName(connection.peerAddress);
    const auto in = orderedDate(connection.loginTime, settings.dateFormat);
    const auto out = orderedDate(logout, settings.dateFormat);
    const char* date = settings.dateSeparator.c_str();
    const char* time = settings.timeSeparator.c_str();
    return formatRecord(
        "User %s from %s  (%s)\r\n"
        "User#:%" PRIu32 "     Login: %02d%s%02d %d%s%d%s%d    Logout: %02d%s%02d %d%s%d%s%d\r\n"
        "(Files/Bytes) Uploaded: (%" PRIu64 "/%" PRIu64 ")   Downloaded: (%" PRIu64 "/%" PRIu64 ")\r\n%s\r\n",
        oneLine(userName(connection.userIndex)).c_str(), oneLine(host).c_str(),
        oneLine(connection.guestId.value_or("")).c_str(),
        connection.serial, connection.loginTime.hours, time, connection.loginTime.minutes, in[0], date, in[1],
        date, in[2], logout.hours, time, logout.minutes, out[0], date, out[1], date, out[2],
        connection.uploadFiles, connection.uploadBytes, connection.downloadFiles, connection.downloadBytes,
        protectionLine(connection).c_str());
}

}  // namespace

void writeUserLog(Connection& connection) {
    if (connection.userIndex == kNoUser) return;
    if (connection.loggedIn) {
        freeStringList(connection.shownDirs);
        connection.loggedIn = false;
        const platform::DateTime logout = platform::now();
        if (serverSettings().userLogEnabled)
            serverSettings().userLogFile.write(userLogRecord(connection, logout));
    }
    releaseUser(connection.userIndex);
    withdrawSharedLogin(connection);
    connection.userIndex = kNoUser;
    connection.root.clear();
    connection.verbose = true;
    connection.guestId.reset();
}

}  // namespace velmora
