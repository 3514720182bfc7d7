// Threads with a chosen stack size, detached or joinable.
#include "platform/threads.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <pthread.h>
#include <type_traits>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

void* runEntry(void* argument) {
    // Takes back the heap cell startThread let go of, so the callable is destroyed on this thread
    // once it returns.
    const std::unique_ptr<std::function<void()>> entry(static_cast<std::function<void()>*>(argument));
    (*entry)();
    return nullptr;
}

bool startThread(std::function<void()> entry, std::size_t stackSize, bool detached, pthread_t& thread) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    if (detached) ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // pthread_attr_setstacksize rejects a size below the minimum and would leave the default stack
    // in place, so small requests are raised first.
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    ::pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
    // On the heap because the new thread may still use it after this function returns; if
    // pthread_create fails, the unique_ptr frees it.
    auto cell = std::make_unique<std::function<void()>>(std::move(entry));
    const bool started = ::pthread_create(&thread, &attributes, runEntry, cell.get()) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started) cell.release();  // the thread owns it now
    return started;
}

}  // namespace

bool startDetachedThread(std::function<void()> entry, std::size_t stackSize) {
    pthread_t thread;
    return startThread(std::move(entry), stackSize, true, thread);
}

static_assert(std::is_same_v<pthread_t, unsigned long>, "ThreadHandle holds a pthread_t");

bool startJoinableThread(std::function<void()> entry, std::size_t stackSize, ThreadHandle& handle) {
    pthread_t thread;
    // On failure the handle is left untouched, so only a true result gives something to join.
    if (!startThread(std::move(entry), stackSize, false, thread)) return false;
    handle.id = thread;
    return true;
}

void joinThread(const ThreadHandle& handle) { ::pthread_join(handle.id, nullptr); }

void sleepMilliseconds(unsigned milliseconds) {
    // 1500 ms becomes 1 s and 500,000,000 ns; nanosleep refuses a nanosecond part of a full second
    // or more.
    timespec delay {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
    // A signal ends nanosleep early with the time left written back to delay, so the loop sleeps
    // only the remainder.
    while (::nanosleep(&delay, &delay) != 0) {
    }
}

void trimHeap() { ::malloc_trim(0); }

void fixLargeAllocationBound() {
    // Setting the threshold at all, even to glibc's default, turns off its dynamic adjustment.
    constexpr int kLargeAllocation = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
}

void prefaultMemory(void* data, std::size_t bytes) {
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down: with 4096-byte pages, 10000 bytes at address 5000 give
    // 8192 to 12288, one page.
    const std::uintptr_t first = (begin + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t end = (begin + bytes) & ~(pageSize - 1);
    // Without a whole page inside, end can lie below first and the unsigned length would wrap.
    if (end <= first) return;
    // A hint: where the kernel lacks it (before 5.14) the pages fault in as they are written.
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace platform
