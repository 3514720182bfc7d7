// One thread per control connection, from the limit check to the close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr std::size_t kConnectionStack = 256 * 1024;

// How a control connection begins: in the clear (TLS may follow with AUTH), or with a TLS
// handshake before the greeting (the implicit TLS port).
enum class ControlStart { plain, implicitTls };

// Serves the connected socket on a thread of its own. False (and the socket closed) when
// the thread cannot be started.
bool startConnectionThread(int socket, ControlStart start = ControlStart::plain);

// The body of that thread.
void connectionThread(int socket, ControlStart start);

}  // namespace velmora
