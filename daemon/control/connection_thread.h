// One thread per control connection, from the limit check to the close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr std::size_t kConnectionStack = 256 * 1024;

// Serves the connected socket on a thread of its own. False (and the socket closed) when
// the thread cannot be started.
bool startConnectionThread(int socket);

// The body of that thread.
void connectionThread(int socket);

}  // namespace velmora
