// AUTH, PBSZ, PROT and CCC.
#include "daemon/commands/security_commands.h"

#include "daemon/session/command_argument.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/replies.h"
#include "daemon/session/user_log.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"
#include "platform/data_io.h"
#include "platform/socket.h"

namespace velmora {

namespace {

// The argument behind the word and the character after it, its first word upper-cased.
std::string argumentOf(const std::string& line) {
    std::string argument = commandArgument(line).text();
    upcaseWord(argument);
    return argument;
}

// What was negotiated in the clear is forgotten: the user logs in again over TLS, and no
// data port, type or directory chosen before carries over.
void startSessionAfresh(Connection& connection) {
    writeUserLog(connection);
    connection.loggedIn = false;
    connection.loginFailures = 0;
    connection.transferType = 'A';
    connection.transferSize = 0;
    connection.cwd.clear();
    connection.renameFrom.clear();
    connection.lastCommand.clear();
    connection.protectionBufferSet = false;
    connection.protectData = false;
    connection.restartOffset = 0;
    connection.extendedPassiveOnly = false;
    // SECURITY: bytes that came in the clear behind AUTH are never taken as commands of the
    // protected session (command injection before the handshake). Guarded by
    // test_tls_protocol.py::test_lines_sent_in_the_clear_behind_auth_are_dropped.
    connection.pendingInput.clear();
    connection.telnetCarry.clear();
    connection.dataSocket.reset();
    // A PORT given before AUTH pointed the data connection elsewhere; back to the client's
    // control address and port.
    platform::peerAddressOf(connection.ctrlSocket, connection.peerAddress, connection.peerPort);
}

}  // namespace

int authCommand(Connection& connection, std::string& line) {
    const TlsSettings& tls = serverSettings().tls;
    const std::string mechanism = argumentOf(line);
    if (!tls.server) {
        sendReply(connection, 502, "AUTH is not available: TLS is not enabled on this server.");
        return 1;
    }
    if (mechanism != "TLS" && mechanism != "SSL") {
        sendReply(connection, 504, "AUTH " + mechanism + " is not supported; use AUTH TLS.");
        return 1;
    }
    if (connection.controlTls) {
        sendReply(connection, 503, "TLS is already in use on this connection.");
        return 1;
    }
    sendReply(connection, 234, "AUTH " + mechanism + " OK: proceed with the TLS handshake.");
    if (!startControlTls(connection)) return 0;
    startSessionAfresh(connection);
    return 1;
}

void pbszCommand(Connection& connection, std::string& line) {
    if (!connection.controlTls) {
        sendReply(connection, 503, "PBSZ needs a protected control connection: send AUTH TLS first.");
        return;
    }
    const std::string size = argumentOf(line);
    if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) {
        replyInvalidSyntax(connection, "PBSZ");
        return;
    }
    // TLS has no protection buffer: whatever size a client offers, 0 is what holds.
    connection.protectionBufferSet = true;
    sendReply(connection, 200, "PBSZ=0");
}

void protCommand(Connection& connection, std::string& line) {
    if (!connection.protectionBufferSet) {
        sendReply(connection, 503, "PROT needs PBSZ first: send PBSZ 0.");
        return;
    }
    const std::string level = argumentOf(line);
    if (level == "C" || level == "P") {
        connection.protectData = level == "P";
        sendReply(connection, 200, level == "P" ? "PROT P: data connections are protected."
                                                : "PROT C: data connections are in the clear.");
    } else if (level == "S" || level == "E") {
        sendReply(connection, 536, "PROT " + level + " is not supported; use PROT P or PROT C.");
    } else if (level.empty()) {
        replyInvalidSyntax(connection, "PROT");
    } else {
        sendReply(connection, 504, "PROT " + level + " is unknown; use PROT P or PROT C.");
    }
}

void cccCommand(Connection& connection, std::string&) {
    // SECURITY: once protected, the control connection stays protected. Guarded by
    // test_tls_protocol.py::test_auth_pbsz_prot_order_and_a_fresh_session.
    sendReply(connection, 502, "CCC is declined: the control connection stays protected.");
}

bool loginAllowedInClear(Connection& connection) {
    // SECURITY: with TLS required no password or user name crosses the network in the clear.
    // Guarded by test_tls_protocol.py::test_tls_required.
    if (connection.controlTls || serverSettings().tls.mode != TlsMode::required) return true;
    sendReply(connection, 530, "TLS is required on this server: send AUTH TLS before logging in.");
    return false;
}

}  // namespace velmora
