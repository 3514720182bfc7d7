// PASV and EPSV: the listening socket of a passive transfer, from the configured port range
// when there is one, and the replies that announce it.
#include <atomic>
#include <cstdio>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/transfer/data_connection.h"
#include "platform/data_io.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// Where the next search of the port range begins, so that connections spread over the range
// instead of all trying its first ports.
std::atomic<std::uint32_t> nextRangeStart {0};

// A listening socket on `address`, on a port of the configured range (the first that is
// free, searched once round from a moving start) or, with no range configured, of the
// system's ephemeral range; `port` is set in network order. -1 when the range is exhausted or
// the address cannot be used, with the system's error number of the last try in `error`.
int listenInRange(const platform::NetAddress& address, std::uint16_t& port, int& error) {
    const ServerSettings& settings = serverSettings();
    port = 0;
    // Non-blocking: a client that gave up between the wait for its connection and the accept
    // cannot leave the accept waiting without a bound.
    if (settings.passivePortLow == 0) return platform::createEphemeralListenSocket(address, 1, port, &error, true);
    const std::uint32_t count = settings.passivePortHigh - settings.passivePortLow + 1u;
    const std::uint32_t start = nextRangeStart.fetch_add(1) % count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto tried = static_cast<std::uint16_t>(settings.passivePortLow + (start + i) % count);
        const int socket = platform::createListenSocket(address, platform::toNetworkOrder(tried), 1, &error, true);
        if (socket >= 0) {
            port = platform::toNetworkOrder(tried);
            return socket;
        }
    }
    return -1;
}

void closePassive(Connection& connection) { connection.dataSocket.reset(); }

// Opens the connection's passive socket on the address through which the client reached us
// (never the wildcard address) and gives its port; false after closing what was opened.
bool openPassive(Connection& connection, std::uint16_t& port) {
    // The session's previous listener and its place are given up before a new one is taken.
    closePassive(connection);
    const std::uint32_t limit = serverSettings().passivePortsPerClient;
    PassivePortClaim claim;
    // SECURITY: one client address holds at most its share of passive ports, however many
    // sessions it opens, so it cannot lock every other client out of passive mode. Guarded
    // by test_transfer_data_connection.py::test_passive_ports_per_client_address_are_capped.
    if (!claimPassivePort(claim, connection.peerAddress, limit)) {
        writeCommandLog(std::to_string(connection.serial) + ":Passive port refused: " +
                        platform::addressText(connection.peerAddress) + " holds " + std::to_string(limit) +
                        " passive ports\r\n");
        return false;
    }
    // The control connection's own address was read when it began, and the port is one we
    // picked: the listener's address need not be asked for.
    int error = 0;
    platform::UniqueFd listening(listenInRange(connection.localAddress, port, error));
    if (!listening.valid()) {
        // The client hears only 425; the operator is told what the system said.
        writeCommandLog(std::to_string(connection.serial) + ":Passive port not opened: " +
                        platform::errorText(error) + "\r\n");
        return false;
    }
    connection.dataSocket.socket = std::move(listening);
    connection.dataSocket.claim = std::move(claim);
    return true;
}

std::string passiveReplyText(std::uint32_t address, std::uint16_t port) {
    // Both values are in network order: their bytes in memory are the order they travel.
    const auto* a = reinterpret_cast<const unsigned char*>(&address);
    const auto* p = reinterpret_cast<const unsigned char*>(&port);
    char text[64];
    std::snprintf(text, sizeof text, "Entering Passive Mode (%d,%d,%d,%d,%d,%d)", a[0], a[1], a[2],
                  a[3], p[0], p[1]);
    return text;
}

}  // namespace

void passiveCommand(Connection& connection, std::string&) {
    std::uint16_t port = 0;
    // PASV can only name an IPv4 address; a client on IPv6 uses EPSV.
    if (connection.localAddress.v6 || !openPassive(connection, port)) {
        closePassive(connection);
        sendReply(connection, 425, "Can't open passive connection.");
        return;
    }
    // Behind NAT the address the client must connect to is not ours: it is configured.
    const platform::NetAddress& announced = serverSettings().passiveAddress.value_or(connection.localAddress);
    sendReply(connection, 227, passiveReplyText(platform::ipv4Value(announced), port));
}

void extendedPassiveCommand(Connection& connection, std::string& line) {
    const std::string argument = commandArgument(line).text();
    if (argument == "ALL" || argument == "all") {
        connection.extendedPassiveOnly = true;
        replyCommandOk(connection, 200, "EPSV ALL");
        return;
    }
    // An argument names the network protocol the client wants: 1 IPv4, 2 IPv6; another
    // number is a protocol this connection cannot use.
    if (!argument.empty()) {
        if (argument.size() > 5 || argument.find_first_not_of("0123456789") != std::string::npos) {
            replyInvalidSyntax(connection, "EPSV");
            return;
        }
        if (argument != (connection.localAddress.v6 ? "2" : "1")) {
            replyProtocolNotSupported(connection);
            return;
        }
    }
    std::uint16_t port = 0;
    if (!openPassive(connection, port)) {
        sendReply(connection, 425, "Can't open passive connection.");
        return;
    }
    sendReply(connection, 229, "Entering Extended Passive Mode (|||" +
                                   std::to_string(platform::toHostOrder(port)) + "|)");
}

}  // namespace velmora
