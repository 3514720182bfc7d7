// Threads with a chosen stack size: detached ones, which the daemon never joins, and the few
// a task starts for a while and waits for at its end.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Starts `entry` on a new detached thread with a stack of `stackSize` bytes (raised to the
// system's minimum). False when the thread cannot be started.
bool startDetachedThread(std::function<void()> entry, std::size_t stackSize);

// A thread that is waited for: started by startJoinableThread, ended by joinThread.
struct ThreadHandle {
    unsigned long id = 0;
};

// Starts `entry` on a new thread with a stack of `stackSize` bytes; the caller must join it.
// False when the thread cannot be started.
bool startJoinableThread(std::function<void()> entry, std::size_t stackSize, ThreadHandle& handle);
void joinThread(const ThreadHandle& handle);

// The stack of the daemon's small helper threads (listener, beeps, instance requests), which
// only wait and hand work on.
inline constexpr std::size_t kHelperThreadStack = 64 * 1024;

void sleepMilliseconds(unsigned milliseconds);

// Gives free heap memory back to the system.
void trimHeap();

// Serves every allocation of 128 KiB or more with its own mapping, returned to the system
// when freed, instead of letting the allocator raise that bound after a large free and keep
// what a big directory listing used in a thread's heap afterwards.
void fixLargeAllocationBound();

// Asks the system to back `bytes` of freshly allocated memory at `data` with pages now, in one
// call, instead of one page fault per page as the memory is first written: a big listing fills
// tens of megabytes at once. Only whole pages inside the range are touched; a system without
// the request leaves the memory to fault in as usual.
void prefaultMemory(void* data, std::size_t bytes);

}  // namespace platform
