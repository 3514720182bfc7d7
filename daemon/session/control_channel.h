// The bytes of a control connection: through its TLS stream once TLS is set up, else on the
// socket itself. Replies, command lines and the handshake all pass here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/session/connection.h"

namespace velmora {

// Sends all bytes; the count, or -1.
long sendControlBytes(Connection& connection, const char* data, std::size_t length);

// While one of these lives, the connection's replies gather instead of going out one by one;
// they leave together, in their order, when releaseReplies is called or it ends. A download
// whose data all went out at once answers its 150 and 226 in one segment: one wake-up of the
// client instead of two, and one send instead of two.
class HeldReplies {
public:
    HeldReplies(Connection& connection, bool hold);
    ~HeldReplies();
    HeldReplies(const HeldReplies&) = delete;
    HeldReplies& operator=(const HeldReplies&) = delete;

private:
    Connection& connection_;
};

// Sends what was held and stops holding.
void releaseReplies(Connection& connection);

// One receive: the count, 0 at the client's close, -1 on error.
long receiveControlBytes(Connection& connection, char* buffer, std::size_t length);

// Waits until a command's bytes can be read: 1 ready, 0 after timeoutMs, -1 error. Bytes
// already inside the TLS layer count as ready.
int waitForControlBytes(Connection& connection, std::uint32_t timeoutMs);

// The server side of the control connection's TLS handshake, bounded by the idle time-out.
// False when it failed (the reason is in the command log): the connection is to be closed.
bool startControlTls(Connection& connection);

}  // namespace velmora
