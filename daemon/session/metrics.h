// The daemon's running counters for monitoring, and their Prometheus text form. Every
// thread counts without a lock; the metrics writer reads them every few seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora {

struct Metrics {
    std::atomic<std::uint64_t> loginsOk{0};
    std::atomic<std::uint64_t> loginsFailed{0};
    std::atomic<std::uint64_t> bytesSent{0};
    std::atomic<std::uint64_t> bytesReceived{0};
    std::atomic<std::uint64_t> filesSent{0};
    std::atomic<std::uint64_t> filesReceived{0};
    std::atomic<std::uint64_t> transferErrors{0};
    std::atomic<std::uint64_t> listings{0};
    std::atomic<std::uint64_t> eventsRun{0};       // programs and webhooks that ended well
    std::atomic<std::uint64_t> eventsFailed{0};    // ... that failed, timed out or could not start
    std::atomic<std::uint64_t> eventsDropped{0};   // events lost to a full queue
    std::atomic<std::uint64_t> eventsFed{0};       // event lines written to feed programs
    std::atomic<std::uint64_t> uploadsRefused{0};  // uploads the upload check turned away
};

Metrics& metrics();

inline void countMetric(std::atomic<std::uint64_t>& counter, std::uint64_t amount = 1) {
    counter.fetch_add(amount, std::memory_order_relaxed);
}

// The exposition text: counters (ending in _total), the sessions open now, the seconds since
// start and the build's version as labels of velmorad_build_info.
std::string metricsText(const Metrics& counters, std::uint32_t sessionsOpen, double uptimeSeconds,
                        const std::string& version);

}  // namespace velmora
