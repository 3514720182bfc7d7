// The count of passive ports per client address, shared by every connection thread.
#include "daemon/session/passive_ports.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace velmora {

namespace {

std::mutex countsMutex;
// An address has an entry only while it holds a place, so the map does not grow with every client
// ever seen. Guarded by countsMutex.
std::map<std::pair<bool, std::array<std::uint8_t, 16>>, std::uint32_t> counts;

auto keyOf(const platform::NetAddress& address) { return std::make_pair(address.v6, address.bytes); }

}  // namespace

PassivePortClaim::PassivePortClaim(PassivePortClaim&& other) noexcept
    : address_(other.address_), held_(std::exchange(other.held_, false)) {}

PassivePortClaim& PassivePortClaim::operator=(PassivePortClaim&& other) noexcept {
    if (this != &other) {
        // The place held so far is given back first; overwriting it would leave it counted for
        // good.
        release();
        address_ = other.address_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

void PassivePortClaim::release() {
    if (!held_) return;
    held_ = false;
    const std::lock_guard<std::mutex> lock(countsMutex);
    const auto found = counts.find(keyOf(address_));
    if (found != counts.end() && --found->second == 0) counts.erase(found);
}

bool claimPassivePort(PassivePortClaim& claim, const platform::NetAddress& address, std::uint32_t limit) {
    // Must come before the lock: release() takes the same mutex, which is not recursive.
    claim.release();
    const std::lock_guard<std::mutex> lock(countsMutex);
    std::uint32_t& held = counts[keyOf(address)];
    if (held >= limit) {
        // The lookup above creates a zero entry for a new address; with a limit of 0 it is removed
        // again.
        if (held == 0) counts.erase(keyOf(address));
        return false;
    }
    ++held;
    claim.address_ = address;
    claim.held_ = true;
    return true;
}

}  // namespace velmora
