// The per-address record of failed logins behind the login delay and the ban.
#include "daemon/users/login_guard.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "daemon/settings/settings.h"

namespace velmora {

namespace {

struct AddressRecord {
    std::uint32_t failures = 0;
    std::uint64_t lastFailureMs = 0;
    std::uint64_t bannedUntilMs = 0;  // 0: not banned
};

// Its own lock, never held while anybody waits: the delay is slept by the connection's own
// thread after the lock is released.
struct LoginGuard {
    std::mutex mutex;
    std::unordered_map<std::string, AddressRecord> records;
};

LoginGuard& guard() {
    static LoginGuard* instance = new LoginGuard;  // never destroyed: threads may outlive main
    return *instance;
}

std::uint64_t memoryMs() { return static_cast<std::uint64_t>(serverSettings().banSeconds) * 1000; }

bool expired(const AddressRecord& record, std::uint64_t nowMs) {
    return nowMs >= record.bannedUntilMs && nowMs - record.lastFailureMs >= memoryMs();
}

void makeRoom(LoginGuard& g, std::uint64_t nowMs) {
    if (g.records.size() < kMaxTrackedAddresses) return;
    std::erase_if(g.records, [nowMs](const auto& item) { return expired(item.second, nowMs); });
    if (g.records.size() < kMaxTrackedAddresses) return;
    const auto oldest = std::min_element(g.records.begin(), g.records.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailureMs < b.second.lastFailureMs;
    });
    g.records.erase(oldest);
}

// The record of a tracked address, with expired failures forgotten; nullptr when none.
AddressRecord* current(LoginGuard& g, const std::string& address, std::uint64_t nowMs) {
    const auto found = g.records.find(address);
    if (found == g.records.end()) return nullptr;
    if (expired(found->second, nowMs)) {
        g.records.erase(found);
        return nullptr;
    }
    return &found->second;
}

}  // namespace

std::uint32_t loginDelayMs(const std::string& address, std::uint64_t nowMs) {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    const AddressRecord* record = current(g, address, nowMs);
    if (!record || record->failures < 2) return 0;
    const std::uint32_t doublings = std::min<std::uint32_t>(record->failures - 2, 16);
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(kFirstDelayMs) << doublings, kLongestDelayMs);
}

bool isBanned(const std::string& address, std::uint64_t nowMs) {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    const AddressRecord* record = current(g, address, nowMs);
    return record && nowMs < record->bannedUntilMs;
}

bool recordLoginFailure(const std::string& address, std::uint64_t nowMs) {
    const std::uint32_t banAfter = serverSettings().banAfter;
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    AddressRecord* record = current(g, address, nowMs);
    if (!record) {
        makeRoom(g, nowMs);
        record = &g.records[address];
    }
    ++record->failures;
    record->lastFailureMs = nowMs;
    if (banAfter == 0 || record->failures < banAfter || nowMs < record->bannedUntilMs) return false;
    record->bannedUntilMs = nowMs + memoryMs();
    record->failures = 0;  // after the ban, the count starts again
    return true;
}

void recordLoginSuccess(const std::string& address) {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    g.records.erase(address);
}

void resetLoginGuard() {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    g.records.clear();
}

}  // namespace velmora
