// One thread per control connection, from the limit check to the close.
#include "daemon/control/connection_thread.h"
#include "common/program_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "daemon/control/proxy_header.h"
#include "daemon/session/command_log.h"
#include "daemon/commands/login.h"
#include "daemon/session/connection.h"
#include "daemon/session/control_input.h"
#include "daemon/session/events.h"
#include "daemon/session/live_sessions.h"
#include "daemon/control/dispatcher.h"
#include "daemon/control/line_gatherer.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/replies.h"
#include "daemon/session/tls_owners.h"
#include "daemon/session/user_count.h"
#include "daemon/session/user_log.h"
#include "daemon/session/date_names.h"
#include "daemon/settings/settings.h"
#include "daemon/session/message_queue.h"
#include "platform/clock.h"
#include "platform/sandbox.h"
#include "platform/socket.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

enum class LoopEnd { closed, timedOut, loginTimedOut };

// A balancer sends its header at once; a connection whose whole header has not come in this
// time is closed.
constexpr std::uint32_t kProxyHeaderTimeoutMs = 5000;

void initConnection(Connection& connection, int socket) {
    connection.ctrlSocket = socket;
    // An idle time above 4294967 seconds does not fit in 32-bit milliseconds: the longest
    // wait that fits is taken instead of a wrapped, short one.
    const std::uint64_t ms = static_cast<std::uint64_t>(serverSettings().idleSeconds) * 1000;
    connection.idleTimeoutMs = ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
    connection.loginTime = platform::now();
    connection.loginDeadlineMs = platform::steadyMilliseconds() + std::uint64_t {serverSettings().loginSeconds} * 1000;
}

bool readAddresses(Connection& connection) {
    std::uint16_t localPort = 0;
    if (!platform::localAddressOf(connection.ctrlSocket, connection.localAddress, localPort)) return false;
    connection.defaultDataPort =
        platform::toNetworkOrder(static_cast<std::uint16_t>(platform::toHostOrder(localPort) - 1));
    return platform::peerAddressOf(connection.ctrlSocket, connection.peerAddress, connection.peerPort);
}

void logProxyRefusal(const Connection& connection, const std::string& why) {
    writeCommandLog(std::to_string(connection.serial) + ":Connection from Addr:" +
                    platform::addressText(connection.peerAddress) + " closed: " + why + "\r\n");
}

// Reads exactly the PROXY header (the bytes behind it stay for the command loop) and makes
// its client the connection's peer. False when the connection is to be closed without a
// greeting: it comes from an untrusted address, or its header is missing or malformed.
bool acceptProxyHeader(Connection& connection) {
    const ServerSettings& settings = serverSettings();
    if (settings.proxyProtocol == ProxyProtocol::off) return true;
    if (!isTrustedBalancer(connection.peerAddress)) {
        logProxyRefusal(connection, "not a trusted balancer");
        return false;
    }
    std::string received;
    std::array<char, kProxyV2MaxLength> peeked;
    // SECURITY: the whole header within one bound, however it is dripped, so a slow sender
    // cannot hold a connection before it is even greeted. Guarded by
    // test_hardening.py::test_slow_clients_are_bounded.
    const std::uint64_t deadline = platform::steadyMilliseconds() + std::min(connection.idleTimeoutMs, kProxyHeaderTimeoutMs);
    for (;;) {
        // Every pass consumes what it looked at unless the header is complete, so each wait
        // is for new bytes; a header never needs more passes than it has bytes.
        const std::uint64_t now = platform::steadyMilliseconds();
        const auto left = static_cast<std::uint32_t>(deadline > now ? deadline - now : 0);
        if (platform::waitReadable(connection.ctrlSocket, left) <= 0) {
            logProxyRefusal(connection, "no PROXY header");
            return false;
        }
        const long n = platform::peekSome(connection.ctrlSocket, peeked.data(), peeked.size() - received.size());
        if (n <= 0) {
            logProxyRefusal(connection, "no PROXY header");
            return false;
        }
        const std::size_t before = received.size();
        received.append(peeked.data(), static_cast<std::size_t>(n));
        const ProxyParse parse = parseProxyHeader(received, settings.proxyProtocol);
        if (parse.scan == ProxyScan::invalid) {
            logProxyRefusal(connection, "malformed PROXY header");
            return false;
        }
        const std::size_t take = parse.scan == ProxyScan::complete ? parse.length - before : static_cast<std::size_t>(n);
        if (platform::receiveSome(connection.ctrlSocket, peeked.data(), take) != static_cast<long>(take)) {
            logProxyRefusal(connection, "no PROXY header");
            return false;
        }
        if (parse.scan == ProxyScan::incomplete) continue;
        if (!parse.header.hasClient) return true;  // the balancer's own connection (LOCAL)
        connection.peerAddress = parse.header.client;
        connection.peerPort = platform::toNetworkOrder(parse.header.clientPort);
        return true;
    }
}

void logConnect(const Connection& connection) {
    const platform::DateTime& t = connection.loginTime;
    char line[200];
    std::snprintf(line, sizeof line, "%lu:Connection from Addr:%s Port:%hu at %d:%02d %s %d %s %d\r\n",
                  static_cast<unsigned long>(connection.serial),
                  platform::addressText(connection.peerAddress).c_str(), platform::toHostOrder(connection.peerPort),
                  t.hours, t.minutes, weekdayName(t.weekday), t.day, monthName(t.month), t.year);
    writeCommandLog(line);
}

void greet(Connection& connection) {
    const ServerSettings& settings = serverSettings();
    sendMessageFile(connection, 220, settings.greetingFile);
    if (settings.classicDialect)
        sendReply(connection, 220, settings.hostName + " FTP server (IBM OS/2 " + settings.windowTitle + ") ready.");
    else if (!settings.greeting.empty())
        sendReply(connection, 220, settings.greeting);
    else
        sendReply(connection, 220, settings.hostName + " FTP server (" + kProductName + " " + productVersion() + ") ready.");
}

LoopEnd loopEnd(LineWait wait) {
    switch (wait) {
        case LineWait::timedOut: return LoopEnd::timedOut;
        case LineWait::loginTimedOut: return LoopEnd::loginTimedOut;
        case LineWait::line:
        case LineWait::closed: break;
    }
    return LoopEnd::closed;
}

// Gathers command lines (daemon/control/line_gatherer.h) and carries each out.
LoopEnd readLoop(Connection& connection) {
    LineGatherer gatherer;
    std::string line;
    line.reserve(kLineBuffer);
    std::uint64_t lineStartMs = platform::steadyMilliseconds();
    for (;;) {
        const LineWait wait = waitForLineBytes(connection, lineStartMs);
        if (wait != LineWait::line) return loopEnd(wait);
        if (gatherer.full()) return LoopEnd::closed;
        const long received = receiveControlBytes(connection, gatherer.room(), gatherer.roomSize());
        if (received <= 0) return LoopEnd::closed;
        switch (takeChunk(gatherer, static_cast<std::size_t>(received), line)) {
            case Gathered::partial: break;
            case Gathered::loneLineFeed:
                writeCommandLog(std::to_string(connection.serial) + ":Emergency shutdown of thread\r\n");
                return LoopEnd::closed;
            case Gathered::line:
                if (dispatchCommand(connection, line) == 0) return LoopEnd::closed;
                lineStartMs = platform::steadyMilliseconds();
                break;
        }
    }
}

// The modern dialect's loop: Telnet commands dropped, any LF ends a line, lines that came
// during a transfer are taken in their order.
LoopEnd modernReadLoop(Connection& connection) {
    std::string line;
    line.reserve(kLineBuffer);
    for (;;) {
        const LineWait wait = nextCommandLine(connection, line);
        if (wait != LineWait::line) return loopEnd(wait);
        if (dispatchCommand(connection, line) == 0) return LoopEnd::closed;
    }
}

void replyTimeout(Connection& connection) {
    const std::string seconds = std::to_string(connection.idleTimeoutMs / 1000);
    sendReply(connection, 421, "Timeout (" + seconds + " seconds): closing control connection");
    writeCommandLog(std::to_string(connection.serial) + ":Connection has timed out (" + seconds + " seconds)\r\n");
}

void replyLoginTimeout(Connection& connection) {
    const std::string seconds = std::to_string(serverSettings().loginSeconds);
    sendReply(connection, 421, "Login not completed in " + seconds + " seconds: closing control connection");
    writeCommandLog(std::to_string(connection.serial) + ":Login not completed in time (" + seconds + " seconds)\r\n");
}

// The session's totals: the bytes both ways and its length since the login.
void emitLogout(const Connection& connection) {
    EventDetails details;
    details.bytes = connection.uploadBytes + connection.downloadBytes;
    details.durationMs = platform::steadyMilliseconds() - connection.loginSteadyMs;
    emitEvent(connection, EventKind::logout, details);
}

void cleanUp(Connection& connection) {
    if (sessionKicked(connection))
        writeCommandLog(std::to_string(connection.serial) + ":Session ended by the operator (velmadm kick)\r\n");
    uncountConnection();
    if (connection.controlTls) forgetTlsOwner(connection);
    connection.controlTls.reset();  // close_notify before the socket closes
    connection.dataSocket.reset();
    writeCommandLog(std::to_string(connection.serial) + ":Connection closed\r\n");
    postMessage({MessageKind::userCountChanged});
}

}  // namespace

void connectionThread(int socket, ControlStart start) {
    const platform::UniqueFd control(socket);  // closed on every way out of the thread
    Connection connection;
    initConnection(connection, socket);
    const bool implicitTls = start == ControlStart::implicitTls;
    if (tooManyUsers()) {
        // On the implicit TLS port nothing is said in the clear, and a handshake is not
        // spent on a refusal: the connection is closed.
        if (!implicitTls) sendReply(connection, 421, "Service not available, too many users currently");
        writeCommandLog("Attempted login, but there were too many users.\r\n");
        return;
    }
    countConnection(connection);
    if (!readAddresses(connection)) {
        writeCommandLog("Get peername failed...client terminated.\r\n");
        if (!implicitTls) sendReply(connection, 451, "Requested action aborted. Local error in processing.");
        cleanUp(connection);
        return;
    }
    if (!acceptProxyHeader(connection)) {
        cleanUp(connection);
        return;
    }
    connection.loginTime = platform::now();
    // Withdrawn before `control` closes the socket: declared after it, it ends first.
    const SessionRegistration registration(connection);
    logConnect(connection);
    // After the count, so clients that stall in the handshake take places like idle ones.
    if (implicitTls && !startControlTls(connection)) {
        cleanUp(connection);
        return;
    }
    if (refuseBannedAddress(connection)) {
        cleanUp(connection);
        return;
    }
    const ServerSettings& settings = serverSettings();
    if (!settings.soundFile.empty() || settings.beepCount != 0) postMessage({MessageKind::clientConnected});
    // An ABOR's urgent byte (Telnet synch) must arrive in the stream, not out of band.
    if (!settings.classicDialect) platform::keepUrgentDataInline(connection.ctrlSocket);
    // Test builds only: a forbidden call a test plants here, in a connection's own thread,
    // to see the filter end the process.
    platform::makePlantedCalls();
    greet(connection);
    const LoopEnd end = settings.classicDialect ? readLoop(connection) : modernReadLoop(connection);
    writeUserLog(connection);
    if (connection.loggedIn) emitLogout(connection);
    if (end == LoopEnd::timedOut) replyTimeout(connection);
    if (end == LoopEnd::loginTimedOut) replyLoginTimeout(connection);
    cleanUp(connection);
}

bool startConnectionThread(int socket, ControlStart start) {
    platform::UniqueFd owner(socket);  // the thread takes it over once it runs
    if (!platform::startDetachedThread([socket, start] { connectionThread(socket, start); }, kConnectionStack)) {
        // Out of threads or memory for their stacks: the client hears why instead of a bare close.
        static constexpr std::string_view kRefusal = "421 Service not available, too many users currently\r\n";
        if (start != ControlStart::implicitTls) platform::sendAll(socket, kRefusal.data(), kRefusal.size());
        writeCommandLog("Attempted login, but no thread could be started for it.\r\n");
        return false;
    }
    owner.release();
    return true;
}

}  // namespace velmora
