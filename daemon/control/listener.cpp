// The listener: accepts control connections and starts a thread for each.
#include "daemon/control/listener.h"

#include "daemon/session/command_log.h"
#include "daemon/control/connection_thread.h"
#include "daemon/session/message_queue.h"
#include "platform/small_files.h"
#include "platform/socket.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr unsigned kAcceptRetryMs = 100;

// Tells whoever started the daemon (with -p0, say) which port it listens on.
void writePortFile(int listenSocket, const std::string& portFile) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (portFile.empty() || !platform::localAddressOf(listenSocket, address, port)) return;
    platform::replaceFileContent(portFile, std::to_string(platform::toHostOrder(port)) + "\n");
}

}  // namespace

void listenerThread(std::uint16_t listenPort, const std::string& portFile) {
    const int listenSocket = platform::createListenSocket(platform::kAnyAddress, platform::toNetworkOrder(listenPort),
                                                          platform::kMaxBacklog);
    if (listenSocket < 0) {
        reportFatal("Could not initialise FTP Port\r\n");
        postMessage({MessageKind::close, -1, -1, 1});
        return;
    }
    writePortFile(listenSocket, portFile);
    for (;;) {
        const int socket = platform::acceptConnection(listenSocket);
        if (socket >= 0) {
            startConnectionThread(socket);
        } else if (socket == platform::kAcceptShortage) {
            // Out of descriptors or memory for a moment: waiting lets connections end and
            // free them, where giving up would leave the daemon deaf for good.
            platform::sleepMilliseconds(kAcceptRetryMs);
        } else {
            return;  // the listening socket stays open; existing connections go on
        }
    }
}

bool startListenerThread(std::uint16_t listenPort, const std::string& portFile) {
    return platform::startDetachedThread([listenPort, portFile] { listenerThread(listenPort, portFile); },
                                         platform::kHelperThreadStack);
}

}  // namespace velmora
