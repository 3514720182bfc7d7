// Control connection I/O, plain or TLS.
#include "daemon/session/control_channel.h"

#include "daemon/session/replies.h"
#include "daemon/session/tls_owners.h"
#include "daemon/settings/settings.h"
#include "platform/data_io.h"
#include "platform/socket.h"

namespace velmora {

long sendControlBytes(Connection& connection, const char* data, std::size_t length) {
    if (connection.holdReplies) {
        connection.heldReplies.append(data, length);
        return static_cast<long>(length);
    }
    if (connection.controlTls) return static_cast<long>(platform::tlsSend(*connection.controlTls, data, length));
    return platform::sendAll(connection.ctrlSocket, data, length);
}

HeldReplies::HeldReplies(Connection& connection, bool hold) : connection_(connection) {
    connection.holdReplies = hold;
}

HeldReplies::~HeldReplies() { releaseReplies(connection_); }

void releaseReplies(Connection& connection) {
    if (!connection.holdReplies) return;
    connection.holdReplies = false;
    if (!connection.heldReplies.empty())
        sendControlBytes(connection, connection.heldReplies.data(), connection.heldReplies.size());
    connection.heldReplies.clear();
}

long receiveControlBytes(Connection& connection, char* buffer, std::size_t length) {
    if (connection.controlTls) return static_cast<long>(platform::tlsReceive(*connection.controlTls, buffer, length));
    return platform::receiveSome(connection.ctrlSocket, buffer, length);
}

int waitForControlBytes(Connection& connection, std::uint32_t timeoutMs) {
    if (connection.controlTls && platform::tlsHasBuffered(*connection.controlTls)) return 1;
    return platform::waitReadable(connection.ctrlSocket, timeoutMs);
}

bool startControlTls(Connection& connection) {
    const TlsSettings& tls = serverSettings().tls;
    forgetTlsOwner(connection);  // an AUTH that starts TLS again leaves its old sessions behind
    connection.tlsContext = platform::newTlsSessionContext();
    // The owner is known before the handshake: OpenSSL sends the session's tickets inside it,
    // and a pooling client may offer one on a sibling's data connection before this thread
    // runs again. Not logged in yet, it is waited for (tls_owners.h) rather than unknown.
    noteTlsOwner(connection);
    platform::TlsAcceptResult result = platform::TlsAcceptResult::failed;
    std::string detail;
    connection.controlTls = platform::acceptTls(*tls.server, connection.ctrlSocket, platform::TlsRole::control,
                                                connection.tlsContext, false, connection.idleTimeoutMs, result,
                                                detail);
    if (!connection.controlTls) {
        // Only OpenSSL's reason is logged, never the bytes the client sent.
        writeCommandLog(std::to_string(connection.serial) + ":TLS handshake failed: " + detail + "\r\n");
        forgetTlsOwner(connection);
        return false;
    }
    // SECURITY: a client that sends part of a record and stalls would hold a blocking read
    // for ever; every receive and send inside a record is bounded like the idle wait. Guarded
    // by test_tls_protocol.py::test_a_record_that_stalls_after_the_handshake_ends_at_the_idle_time_out.
    platform::setDataTimeouts(connection.ctrlSocket, connection.idleTimeoutMs);
    noteTlsOwner(connection);
    return true;
}

}  // namespace velmora
