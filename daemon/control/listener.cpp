#include "daemon/control/listener.h"


#include "daemon/session/command_log.h"
#include "daemon/control/connection_thread.h"
#include "daemon/session/message_queue.h"
#include "platform/socket.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr std::size_t kListenerStack = 64 * 1024;
constexpr unsigned kAcceptRetryMs = 100;

}  // namespace

void listenerThread(std::uint16_t listenPort) {
    int error = 0;
    const int listenSocket = platform::createListenSocket(platform::kAnyAddress, platform::toNetworkOrder(listenPort),
                                                          platform::kMaxBacklog, &error);
    if (listenSocket < 0) {
        // The reason is named: "in use" and "permission denied" call for different remedies.
        reportFatal("Could not initialise FTP Port: " + platform::errorText(error) + "\r\n");
        postMessage({MessageKind::close, -1, -1, 1});
        return;
    }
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

bool startListenerThread(std::uint16_t listenPort) {
    return platform::startDetachedThread([listenPort] { listenerThread(listenPort); }, kListenerStack);
}

}  // namespace velmora
