// PORT: the address and port of the next active data connection.
#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/port_argument.h"
#include "platform/data_io.h"
#include "platform/socket.h"

namespace velmora {

void portCommand(Connection& connection, std::string& line) {
    // Passive mode ends here, whatever becomes of the argument.
    connection.dataSocket.reset();
    const std::optional<std::string> argument = commandArgument(line).separated();
    const auto target = argument && !argument->empty() ? parsePortArgument(argument->c_str()) : std::nullopt;
    // SECURITY: data go only to the host of the control connection, so the server can never
    // be made to connect to (bounce off) a third host. Guarded by
    // test_transfer_data_connection.py::test_bad_port_arguments_keep_the_earlier_target.
    if (!target || platform::ipv4Address(target->address) != connection.peerAddress ||
        !isAllowedDataPort(platform::toHostOrder(target->port))) {
        replyInvalidSyntax(connection, "PORT");
        return;
    }
    connection.peerAddress = platform::ipv4Address(target->address);
    connection.peerPort = target->port;
    replyCommandOk(connection, 200, "PORT");
}

}  // namespace velmora
