// The end of a process whose detached threads may still be running.
#include "platform/process_end.h"
#include "platform/sandbox.h"

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

void endProcess(int code) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // A leak makes the check end the process with the sanitizer's own exit code. Its tracer
    // is a process of its own that ptraces this one: under the filter it cannot run.
    if (!sandboxed()) __lsan_do_leak_check();
#endif
    ::_exit(code);
}

}  // namespace platform
