// EPRT: an active data connection to an IPv4 or IPv6 address.
#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/extended_port_argument.h"
#include "daemon/transfer/port_argument.h"
#include "platform/data_io.h"
#include "platform/socket.h"

namespace velmora {

void replyProtocolNotSupported(Connection& connection) {
    sendReply(connection, 522, connection.localAddress.v6 ? "Network protocol not supported, use (2)"
                                                          : "Network protocol not supported, use (1)");
}

void extendedPortCommand(Connection& connection, std::string& line) {
    // Passive mode ends here, whatever becomes of the argument, as with PORT.
    connection.dataSocket.reset();
    ExtendedPortTarget target = parseExtendedPortArgument(commandArgument(line).separated().value_or(std::string()));
    // Some clients (lftp on IPv6) name the wildcard address of their family for "the address
    // you know me by": that is the control connection's peer.
    if (target.error == ExtendedPortError::none && platform::isAnyAddress(target.address) &&
        target.address.v6 == connection.peerAddress.v6)
        target.address = connection.peerAddress;
    if (target.error == ExtendedPortError::protocol) {
        replyProtocolNotSupported(connection);
        return;
    }
    // SECURITY: data go only to the host of the control connection, so the server can never
    // be made to connect to (bounce off) a third host. Guarded by
    // test_dialect_rfc2428.py::test_epsv_eprt_and_their_refusals_over_ipv4 (and, for IPv6,
    // test_ipv6_control_and_data_connections).
    // SECURITY: nor to a privileged port of the client's host (its mail or syslog service).
    // Guarded by test_hardening.py::test_port_below_1024_is_refused.
    if (target.error != ExtendedPortError::none || target.address != connection.peerAddress ||
        !isAllowedDataPort(platform::toHostOrder(target.port))) {
        replyInvalidSyntax(connection, "EPRT");
        return;
    }
    connection.peerPort = target.port;
    replyCommandOk(connection, 200, "EPRT");
}

}  // namespace velmora
