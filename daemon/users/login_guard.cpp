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
    std::uint32_t checking = 0;  // passwords being checked now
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

// SECURITY: a caller reads the clock before it takes the lock, so another thread may have counted a later
// failure meanwhile: a time before the last failure is no reason to forget it (an unsigned
// difference would wrap and read as ages ago, and a busy machine's burst of guesses would be
// forgotten before its ban). Guarded by LoginGuard.AClockReadBeforeALaterFailureForgetsNothing.
bool expired(const AddressRecord& record, std::uint64_t nowMs) {
    return record.checking == 0 && nowMs >= record.bannedUntilMs && nowMs >= record.lastFailureMs + memoryMs();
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
// Records with checks running are never forgotten: their ends still count.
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

LoginAttempt beginLoginAttempt(const std::string& address, std::uint64_t nowMs) {
    const std::uint32_t banAfter = serverSettings().banAfter;
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    AddressRecord* record = current(g, address, nowMs);
    if (record && nowMs < record->bannedUntilMs) return LoginAttempt::banned;
    if (!record) {
        makeRoom(g, nowMs);
        record = &g.records[address];
    }
    // SECURITY: the place is taken under the same lock as the check, so a burst of passwords
    // sent at once cannot all pass the check before the first failure is counted. Guarded by
    // test_hardening.py::test_guessing_is_banned_within_the_limit.
    if (banAfter != 0 && record->failures + record->checking >= banAfter) return LoginAttempt::crowded;
    ++record->checking;
    return LoginAttempt::check;
}

bool endLoginAttempt(const std::string& address, bool failed, std::uint64_t nowMs) {
    const std::uint32_t banAfter = serverSettings().banAfter;
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    const auto found = g.records.find(address);
    // Only a flood of other addresses can have pushed the record out meanwhile.
    AddressRecord& record = found != g.records.end() ? found->second : g.records[address];
    if (record.checking > 0) --record.checking;
    // SECURITY: a right password takes back only its own place, never the address's earlier
    // failures: an attacker who also owns an account cannot wipe its count with a login of
    // its own. Guarded by test_hardening.py::test_guessing_is_banned_within_the_limit.
    if (!failed) return false;
    ++record.failures;
    record.lastFailureMs = std::max(record.lastFailureMs, nowMs);
    if (banAfter == 0 || record.failures < banAfter || nowMs < record.bannedUntilMs) return false;
    record.bannedUntilMs = record.lastFailureMs + memoryMs();
    record.failures = 0;  // after the ban, the count starts again
    return true;
}

bool hasLoginRecord(const std::string& address, std::uint64_t nowMs) {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    return current(g, address, nowMs) != nullptr;
}

bool mergeSharedFailures(const std::string& address, std::uint32_t failures, std::uint64_t sinceLastMs,
                         std::uint64_t bannedForMs, std::uint64_t nowMs) {
    if (failures == 0 && bannedForMs == 0) return false;
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    AddressRecord* record = current(g, address, nowMs);
    if (!record) {
        makeRoom(g, nowMs);
        record = &g.records[address];
    }
    const bool wasBanned = nowMs < record->bannedUntilMs;
    record->failures = std::max(record->failures, failures);
    if (failures != 0 && sinceLastMs <= nowMs) record->lastFailureMs = std::max(record->lastFailureMs, nowMs - sinceLastMs);
    if (bannedForMs != 0) record->bannedUntilMs = std::max(record->bannedUntilMs, nowMs + bannedForMs);
    return !wasBanned && nowMs < record->bannedUntilMs;
}

void resetLoginGuard() {
    LoginGuard& g = guard();
    std::lock_guard lock(g.mutex);
    g.records.clear();
}

}  // namespace velmora
