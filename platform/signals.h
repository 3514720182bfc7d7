// The close request by signal: SIGTERM and SIGINT are delivered to one waiting thread
// instead of interrupting whatever thread they land on.
#pragma once

#include <functional>

namespace platform {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later, and
// starts a thread that calls `onSignal` with the signal's name ("SIGTERM") for each one that
// arrives. Call before any other thread exists.
// With `onHangup`, SIGHUP is routed the same way to it (logs reopened, certificate reloaded).
bool routeTerminationSignals(std::function<void(const char* name)> onSignal, std::function<void()> onHangup = {});

}  // namespace platform
