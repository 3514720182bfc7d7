// The helper process's main loop: takes events and upload checks from the daemon's socket,
// runs their programs (a bounded queue, a bounded number at once, a time-out each) and
// reports their output and their ends back.
#pragma once

#include "daemon/settings/event_settings.h"

namespace velmora {

// Runs until the daemon's end of the socket closes and the programs still running have
// ended (or reached their time-outs). Returns the helper's exit code.
int runEventHelper(int socket, const EventSettings& settings);

// Output lines of a program are cut to this many bytes, and at most this many are passed on
// per run, so a chatty or hostile program cannot flood the command log.
inline constexpr std::size_t kMaxOutputLine = 400;
inline constexpr std::uint32_t kMaxOutputLines = 100;

}  // namespace velmora
