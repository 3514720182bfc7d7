// The listener: accepts control connections and starts a thread for each.
#include "daemon/control/listener.h"

#include <atomic>
#include <vector>

#include "daemon/control/connection_thread.h"
#include "daemon/session/command_log.h"
#include "daemon/session/message_queue.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "platform/small_files.h"
#include "platform/socket.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

constexpr unsigned kAcceptRetryMs = 100;
constexpr std::string_view kRefusal = "421 Service not available, too many users currently\r\n";

// Said once each time the descriptors run out, not once per client refused.
std::atomic<bool> shortageLogged {false};

void noteRefusal() {
    if (shortageLogged.exchange(true)) return;
    writeCommandLog("Out of descriptors (limit " + std::to_string(platform::descriptorLimit()) +
                    "): new connections are refused with 421 until some end\r\n");
}

// Ports the system may choose (-p0 with several --listen addresses) before the daemon gives up.
constexpr int kPortChoices = 32;

platform::UniqueFd listenOn(const platform::NetAddress& address, std::uint16_t listenPort, int& error) {
    return platform::UniqueFd(
        platform::createListenSocket(address, platform::toNetworkOrder(listenPort), platform::kMaxBacklog, &error));
}

// One socket on each address, all on one port; with port 0, the port the system chose for
// the first. Nothing when any address cannot be listened on (`error` says why).
std::vector<platform::UniqueFd> listenOnEach(const std::vector<platform::NetAddress>& addresses,
                                             std::uint16_t listenPort, int& error) {
    std::vector<platform::UniqueFd> sockets;
    for (const platform::NetAddress& address : addresses) {
        platform::UniqueFd socket = listenOn(address, listenPort, error);
        if (!socket.valid()) return {};
        if (listenPort == 0) {
            platform::NetAddress bound;
            std::uint16_t chosen = 0;
            if (!platform::localAddressOf(socket.get(), bound, chosen)) return {};
            listenPort = platform::toHostOrder(chosen);
        }
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// Without --listen one socket on "::" takes both families; a system without IPv6 gets one
// on 0.0.0.0 instead. Nothing when any address cannot be listened on (`error` says why).
std::vector<platform::UniqueFd> openListenSockets(std::uint16_t listenPort, int& error) {
    const std::vector<platform::NetAddress>& addresses = serverSettings().listenAddresses;
    std::vector<platform::UniqueFd> sockets;
    if (addresses.empty()) {
        platform::UniqueFd socket = platform::ipv6Available() ? listenOn(platform::anyAddress(true), listenPort, error)
                                                              : platform::UniqueFd();
        if (!socket.valid()) socket = listenOn(platform::anyAddress(false), listenPort, error);
        if (socket.valid()) sockets.push_back(std::move(socket));
        return sockets;
    }
    if (listenPort != 0) return listenOnEach(addresses, listenPort, error);
    // Port 0: the port the system chose for the first address serves the others too. Another
    // program may hold that port on another of the addresses; then the daemon lets the
    // system choose again, a bounded number of times.
    for (int attempt = 0; attempt < kPortChoices; ++attempt) {
        sockets = listenOnEach(addresses, 0, error);
        if (!sockets.empty() || !platform::isAddressInUse(error)) break;
    }
    return sockets;
}

}  // namespace

void writePortFile(int listenSocket, const std::string& portFile) {
    platform::NetAddress address;
    std::uint16_t port = 0;
    if (portFile.empty() || listenSocket < 0 || !platform::localAddressOf(listenSocket, address, port)) return;
    platform::replaceFileContent(portFile, std::to_string(platform::toHostOrder(port)) + "\n");
}

void listenerThread(int listenSocket, ControlStart start) {
    // On the implicit TLS port nothing is said in the clear: the refusal is the close.
    const std::string_view refusal = start == ControlStart::implicitTls ? std::string_view {} : kRefusal;
    for (;;) {
        int socket = platform::acceptConnection(listenSocket);
        bool refused = false;
        if (socket == platform::kAcceptShortage) {
            // Every descriptor is taken: one set aside answers the client at once, where
            // leaving it in the backlog would let it wait out its own time-out without a word.
            socket = platform::acceptOnReserve(listenSocket, refusal, refused);
        } else if (socket >= 0) {
            socket = platform::keepReserveBefore(listenSocket, socket, refusal, refused);
        }
        if (refused) {
            noteRefusal();
            continue;
        }
        if (socket >= 0) {
            shortageLogged.store(false, std::memory_order_relaxed);
            startConnectionThread(socket, start);
        } else if (socket == platform::kAcceptShortage) {
            // Out of memory, or the reserve is out with another listener: waiting lets
            // connections end and free what they hold, where giving up would leave the daemon
            // deaf for good.
            platform::sleepMilliseconds(kAcceptRetryMs);
        } else {
            return;  // the listening socket stays open; existing connections go on
        }
    }
}

OpenedListeners openListeners(std::uint16_t listenPort) {
    OpenedListeners opened;
    int error = 0;
    opened.sockets = openListenSockets(listenPort, error);
    if (opened.sockets.empty()) opened.failure = platform::errorText(error);
    return opened;
}

bool serveListeners(OpenedListeners& listeners, ControlStart start, std::string& failure,
                    std::vector<std::string>& listeningOn) {
    if (listeners.sockets.empty()) {
        failure = listeners.failure;
        return false;
    }
    for (platform::UniqueFd& socket : listeners.sockets) {
        const int listening = socket.get();
        if (!platform::startDetachedThread([listening, start] { listenerThread(listening, start); },
                                           platform::kHelperThreadStack)) {
            failure = "no listener thread could be started";
            return false;
        }
        listeningOn.push_back(platform::listeningText(listening));
        socket.release();  // open for the life of the process
    }
    return true;
}

bool startListenerThreadOn(int listenSocket, ControlStart start) {
    return platform::startDetachedThread([listenSocket, start] { listenerThread(listenSocket, start); },
                                         platform::kHelperThreadStack);
}

}  // namespace velmora
