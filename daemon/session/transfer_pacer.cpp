// The token bucket of paced transfers, and the share of the daemon-wide limits.
#include "daemon/session/transfer_pacer.h"

#include <algorithm>
#include <atomic>

#include "daemon/settings/settings.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr std::uint64_t kKib = 1024;
constexpr std::uint64_t kMicrosPerSecond = 1000000;

// The transfers of each direction that share the daemon's limit now.
std::atomic<std::uint32_t> sharingTransfers[2];

std::atomic<std::uint32_t>& sharing(TransferDirection direction) {
    return sharingTransfers[direction == TransferDirection::upload ? 0 : 1];
}

std::uint64_t nowUs() { return platform::steadyMilliseconds() * 1000; }

}  // namespace

std::uint64_t daemonRate(TransferDirection direction) {
    const ServerSettings& settings = serverSettings();
    return (direction == TransferDirection::upload ? settings.maxUploadRate : settings.maxDownloadRate) * kKib;
}

TransferPacer::TransferPacer(TransferDirection direction, std::uint64_t userKibPerSecond)
    : direction_(direction), userRate_(userKibPerSecond * kKib) {
    shared_ = daemonRate(direction) != 0;
    if (shared_) sharing(direction).fetch_add(1, std::memory_order_relaxed);
    paced_ = shared_ || userRate_ != 0;
    dueUs_ = paced_ ? nowUs() : 0;
}

TransferPacer::~TransferPacer() {
    if (shared_) sharing(direction_).fetch_sub(1, std::memory_order_relaxed);
}

std::uint64_t TransferPacer::rate() const {
    std::uint64_t rate = userRate_ != 0 ? userRate_ : UINT64_MAX;
    if (shared_) {
        const std::uint64_t transfers = std::max<std::uint32_t>(1, sharing(direction_).load(std::memory_order_relaxed));
        rate = std::min(rate, std::max<std::uint64_t>(1, daemonRate(direction_) / transfers));
    }
    return rate;
}

std::uint64_t TransferPacer::slice() const {
    if (!paced_) return kUnpacedSlice;
    return std::max(kSmallestSlice, rate() / (1000 / kSliceMs));
}

void TransferPacer::moved(std::uint64_t bytes) {
    if (!paced_ || bytes == 0) return;
    const std::uint64_t now = nowUs();
    // Time not used (a client that read slowly) is credit only up to the burst: a pause never
    // buys a flood afterwards.
    dueUs_ = std::max(dueUs_, now - std::min(now, kBurstMs * 1000));
    const std::uint64_t perSecond = rate();
    dueUs_ += bytes / perSecond * kMicrosPerSecond + bytes % perSecond * kMicrosPerSecond / perSecond;
    if (dueUs_ > now) platform::sleepMilliseconds(static_cast<unsigned>((dueUs_ - now + 999) / 1000));
}

}  // namespace velmora
