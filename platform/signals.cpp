// The close request by signal, taken by one waiting thread.
#include "platform/signals.h"

#include <csignal>
#include <pthread.h>

#include "platform/threads.h"

namespace platform {

bool routeTerminationSignals(std::function<void(const char* name)> onSignal, std::function<void()> onHangup) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Without a handler SIGHUP stays out of the set, so its disposition is left as it was.
    if (onHangup) sigaddset(&set, SIGHUP);
    // Blocking comes before the thread starts, because a new thread inherits the mask and sigwait
    // needs its signals blocked.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    return startDetachedThread(
        [set, onSignal = std::move(onSignal), onHangup = std::move(onHangup)] {
            for (;;) {
                int signalNumber = 0;
                // Handlers run here one at a time. A signal arriving meanwhile stays pending, and
                // repeats of it merge into one.
                if (::sigwait(&set, &signalNumber) != 0) continue;
                if (signalNumber == SIGHUP)
                    onHangup();
                else
                    onSignal(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
            }
        },
        64 * 1024);
}

}  // namespace platform
