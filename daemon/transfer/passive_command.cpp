// PASV: a listening socket for the next data connection and its address in the reply.
#include <cstdio>

#include "daemon/session/replies.h"
#include "daemon/transfer/data_connection.h"
#include "platform/data_io.h"
#include "platform/socket.h"

namespace velmora {

namespace {

// The listening socket for the connection's passive transfers, on the address through which
// the client reached us (never the wildcard address), or -1.
int listenForPassive(const Connection& connection) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (!platform::localAddressOf(connection.ctrlSocket, address, port)) return -1;
    return platform::createListenSocket(address, 0, 1);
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
    connection.dataSocket.reset();
    platform::UniqueFd listening(listenForPassive(connection));
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (!listening.valid() || !platform::localAddressOf(listening.get(), address, port)) {
        sendReply(connection, 425, "Can't open passive connection.");
        return;
    }
    connection.dataSocket = std::move(listening);
    sendReply(connection, 227, passiveReplyText(address, port));
}

}  // namespace velmora
