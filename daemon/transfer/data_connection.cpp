// The data connection of a transfer, active or passive.
#include "daemon/transfer/data_connection.h"

#include <cerrno>

#include "daemon/session/replies.h"
#include "daemon/session/tls_owners.h"
#include "daemon/settings/settings.h"
#include "platform/clock.h"
#include "platform/data_io.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// A client that wants TLS on its data connection sends its ClientHello as soon as it has the
// 150; one that sends nothing in this time (the idle time-out when shorter) never will.
constexpr std::uint32_t kTlsStartTimeoutMs = 10000;

ConnectFailure toConnectFailure(platform::ConnectStep step) {
    switch (step) {
        case platform::ConnectStep::none: return ConnectFailure::none;
        case platform::ConnectStep::socket: return ConnectFailure::socket;
        case platform::ConnectStep::bind: return ConnectFailure::bind;
        case platform::ConnectStep::connect: return ConnectFailure::connect;
        case platform::ConnectStep::timeout: return ConnectFailure::timeout;
    }
    return ConnectFailure::connect;
}

int acceptPassive(Connection& connection, int& error) {
    const std::uint64_t start = platform::steadyMilliseconds();
    for (;;) {
        // The time-out counts from the start of the wait, whoever connects in between.
        const std::uint64_t waited = platform::steadyMilliseconds() - start;
        const std::uint32_t limit = connection.idleTimeoutMs;
        if (limit != 0 && waited >= limit) {
            error = ETIMEDOUT;
            return -1;
        }
        platform::NetAddress from;
        platform::UniqueFd socket(platform::acceptDataConnection(
            connection.dataSocket.get(), limit == 0 ? 0 : limit - static_cast<std::uint32_t>(waited),
            connection.ctrlSocket, from, error));
        if (!socket.valid()) return -1;
        // SECURITY: the data port belongs to the client of this control connection; a
        // connection from any other host is a stolen transfer: it is dropped (the UniqueFd
        // closes it), and the wait for the client's own goes on. Behind a balancer the data
        // connection arrives from the balancer's address instead: data connections carry no
        // PROXY header, so the check can only tell that it came through a trusted balancer.
        // Guarded by test_transfer_data_connection.py::
        // test_passive_connection_from_another_address_is_dropped_and_the_client_still_served.
        if (from == connection.peerAddress || isTrustedBalancer(from)) {
            connection.dataPeerAddress = from;
            return socket.release();
        }
    }
}

// From the connection's data port, or, when that port cannot be used (taken by another
// program, privileged, or its connection to this target still in TIME_WAIT), from a port the
// system chooses: a client cares that the data come, not from which port.
int connectActive(Connection& connection, int& error) {
    ConnectFailure failure = ConnectFailure::none;
    int socket = connectSocket(connection.localAddress, connection.defaultDataPort,
                               connection.peerAddress, connection.peerPort,
                               connection.idleTimeoutMs, connection.ctrlSocket, &failure, &error);
    if (socket < 0 && failure == ConnectFailure::bind)
        socket = connectSocket(connection.localAddress, 0, connection.peerAddress,
                               connection.peerPort, connection.idleTimeoutMs, connection.ctrlSocket,
                               &failure, &error);
    if (socket >= 0) connection.dataPeerAddress = connection.peerAddress;
    return socket;
}

// True when the client begins its handshake (its first bytes arrive) in time; else the
// data connection is given up with 425, as one that never came.
bool clientStartsTls(Connection& connection, const platform::DataStream& stream) {
    const std::uint32_t idle = connection.idleTimeoutMs;  // 0: data waits have no bound of their own
    const std::uint32_t limit = idle != 0 && idle < kTlsStartTimeoutMs ? idle : kTlsStartTimeoutMs;
    if (platform::waitReadable(stream.socket, limit) > 0) return true;
    writeCommandLog(std::to_string(connection.serial) + ":TLS on the data connection not begun in " +
                    std::to_string(limit / 1000) + " seconds\r\n");
    sendReply(connection, 425, "Can't open data connection.");
    return false;
}

// The server side of the data connection's handshake, within the idle time-out.
bool protectDataStream(Connection& connection, platform::DataStream& stream, bool receiving) {
    const TlsSettings& tls = serverSettings().tls;
    // SECURITY: a client that never begins its handshake holds the session only for a
    // moment. Guarded by test_tls_protocol.py::test_data_connection_without_a_handshake_gets_425.
    if (!clientStartsTls(connection, stream)) return false;
    platform::TlsAcceptResult result = platform::TlsAcceptResult::failed;
    std::string detail;
    // SECURITY: the data connection must resume a TLS session of this control connection
    // (its session id context is this connection's own) or of another control connection of
    // the same user at the same address (tls_owners.h), so a third party that reaches the
    // data port first, or a client of another session, gets nothing. Guarded by
    // test_tls_clients.py::test_data_connections_bound_to_their_own_session.
    const platform::TlsResumeCheck sameOwner = [&connection](const platform::TlsSessionContext& issuer) {
        return mayShareTlsSession(connection, issuer);
    };
    stream.tls = platform::acceptTls(*tls.server, stream.socket, receiving ? platform::TlsRole::upload : platform::TlsRole::data,
                                     connection.tlsContext,
                                     tls.sessionReuse, connection.idleTimeoutMs, result, detail, &sameOwner,
                                     connection.controlTls.get());
    if (stream.tls) return true;
    writeCommandLog(std::to_string(connection.serial) + ":TLS on the data connection refused: " + detail + "\r\n");
    sendReply(connection, 522, result == platform::TlsAcceptResult::notResumed
                                   ? "Data connection refused: it must resume this control connection's TLS session."
                                   : "TLS negotiation on the data connection failed.");
    return false;
}

}  // namespace

int connectSocket(const platform::NetAddress& localAddress, std::uint16_t localPort,
                  const platform::NetAddress& remoteAddress,
                  std::uint16_t remotePort, std::uint32_t timeoutMs, int controlSocket,
                  ConnectFailure* failure, int* error) {
    platform::ConnectStep step = platform::ConnectStep::none;
    int lastError = 0;
    const int socket = platform::connectDataConnection(localAddress, localPort, remoteAddress,
                                                       remotePort, timeoutMs, controlSocket, step,
                                                       lastError);
    if (failure) *failure = toConnectFailure(step);
    if (error) *error = lastError;
    return socket;
}

bool openDataConnection(Connection& connection, platform::DataStream& stream, bool receiving) {
    const TlsSettings& tls = serverSettings().tls;
    // SECURITY: with TLS required, file data never cross the network in the clear either.
    // Guarded by test_tls_protocol.py::test_tls_required.
    if (tls.mode == TlsMode::required && !connection.protectData) {
        sendReply(connection, 521, "Data connections must be protected: send PBSZ 0 and PROT P.");
        return false;
    }
    int error = 0;
    // Passive mode never falls back to connecting.
    const int socket = connection.dataSocket.valid() ? acceptPassive(connection, error)
                                                   : connectActive(connection, error);
    if (socket < 0) {
        platform::printSocketError("err 425", error);
        sendReply(connection, 425, "Can't open data connection.");
        return false;
    }
    // Every later send and receive of the transfer waits no longer than the control
    // connection would wait for its client, and a client that drops its control connection
    // ends a transfer in the clear within a second. (OpenSSL would take each one-second slice
    // for a failure: a protected one keeps the whole idle time-out for each wait.)
    platform::setDataTimeouts(socket, connection.idleTimeoutMs, connection.protectData ? -1 : connection.ctrlSocket);
    connection.transferStartMs = platform::steadyMilliseconds();
    // The final reply follows the 150 with nothing from the client in between; with Nagle's
    // algorithm it would wait for the client's delayed ACK of the 150 (40 ms a transfer).
    // Once a connection is enough: the option stays.
    if (!connection.controlNoDelay) {
        platform::sendWithoutDelay(connection.ctrlSocket);
        connection.controlNoDelay = true;
    }
    sendReply(connection, 150, connection.transferType == 'A' ? "Opening ASCII mode data connection"
                                                               : "Opening BINARY mode data connection");
    stream.socket = socket;
    if (connection.protectData && !protectDataStream(connection, stream, receiving)) {
        platform::closeDataStream(stream);
        return false;
    }
    return true;
}

}  // namespace velmora
