#include "daemon/control/listener.h"

#include <vector>

#include "daemon/control/connection_thread.h"
#include "daemon/session/command_log.h"
#include "daemon/session/message_queue.h"
#include "daemon/settings/settings.h"
#include "platform/socket.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr std::size_t kListenerStack = 64 * 1024;
constexpr unsigned kAcceptRetryMs = 100;

int listenOn(const platform::NetAddress& address, std::uint16_t listenPort, int& error) {
    return platform::createListenSocket(address, platform::toNetworkOrder(listenPort), platform::kMaxBacklog, &error);
}

// Without --listen one socket on "::" takes both families; a system without IPv6 gets one
// on 0.0.0.0 instead.
std::vector<int> openListenSockets(std::uint16_t listenPort, int& error) {
    const std::vector<platform::NetAddress>& addresses = serverSettings().listenAddresses;
    std::vector<int> sockets;
    if (addresses.empty()) {
        int socket = platform::ipv6Available() ? listenOn(platform::anyAddress(true), listenPort, error) : -1;
        if (socket < 0) socket = listenOn(platform::anyAddress(false), listenPort, error);
        if (socket >= 0) sockets.push_back(socket);
        return sockets;
    }
    for (const platform::NetAddress& address : addresses) {
        const int socket = listenOn(address, listenPort, error);
        if (socket < 0) {
            for (const int open : sockets) platform::closeSocket(open);
            return {};
        }
        sockets.push_back(socket);
    }
    return sockets;
}

}  // namespace

void listenerThread(int listenSocket, ControlStart start) {
    for (;;) {
        const int socket = platform::acceptConnection(listenSocket);
        if (socket >= 0) {
            startConnectionThread(socket, start);
        } else if (socket == platform::kAcceptShortage) {
            // Out of descriptors or memory for a moment: waiting lets connections end and
            // free them, where giving up would leave the daemon deaf for good.
            platform::sleepMilliseconds(kAcceptRetryMs);
        } else {
            return;  // the listening socket stays open; existing connections go on
        }
    }
}

bool startListenerThread(std::uint16_t listenPort, ControlStart start, std::string& failure) {
    int error = 0;
    const std::vector<int> sockets = openListenSockets(listenPort, error);
    if (sockets.empty()) {
        failure = platform::errorText(error);
        return false;
    }
    for (const int socket : sockets) {
        if (!platform::startDetachedThread([socket, start] { listenerThread(socket, start); }, kListenerStack)) {
            failure = "no listener thread could be started";
            return false;
        }
    }
    return true;
}

}  // namespace velmora
