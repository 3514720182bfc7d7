// The end of a process whose detached threads may still be running.
#pragma once

namespace platform {

// Flushes the standard streams and ends the process at once with `code`, without running
// static destructors under threads that still use what they would destroy. In sanitizer
// builds the leak check that a normal exit would run is made first.
[[noreturn]] void endProcess(int code);

}  // namespace platform
