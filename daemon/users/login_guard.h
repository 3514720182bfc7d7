// Failed logins counted per client address: a growing delay before each later login from
// that address, and a ban once too many have failed.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The first failure costs nothing (a mistyped password); from the second on, the next login
// from the address waits kFirstDelayMs, doubling with each failure up to kLongestDelayMs.
inline constexpr std::uint32_t kFirstDelayMs = 1000;
inline constexpr std::uint32_t kLongestDelayMs = 16000;
// Addresses tracked at once; beyond this, records whose failures have expired are dropped
// first, then the oldest ones, so a flood of addresses cannot exhaust memory.
inline constexpr std::size_t kMaxTrackedAddresses = 65536;

// The limits come from the settings: banAfter failures ban an address for banSeconds, and
// an address's failures are forgotten banSeconds after its last one. Nothing else forgets
// them: a successful login leaves them standing.

// Milliseconds the next login from `address` (its text form) waits before it is checked.
std::uint32_t loginDelayMs(const std::string& address, std::uint64_t nowMs);

// Whether logins from `address` are refused now.
bool isBanned(const std::string& address, std::uint64_t nowMs);

enum class LoginAttempt {
    check,    // counted as being checked: check the password, then call endLoginAttempt
    banned,   // refuse the login
    crowded,  // as many checks as could still ban the address are running: ask again soon
};

// Takes a place for one password check from `address`. Failures already counted and checks
// still running together never exceed the ban limit, so however many passwords arrive at
// once, no more are checked than the limit allows before the ban.
LoginAttempt beginLoginAttempt(const std::string& address, std::uint64_t nowMs);

// Gives the place back; a failed check counts as a failure. True when this failure bans the
// address (from now on).
bool endLoginAttempt(const std::string& address, bool failed, std::uint64_t nowMs);

// Whether the address has a record (failures remembered, a ban, or checks running).
bool hasLoginRecord(const std::string& address, std::uint64_t nowMs);

// Takes in what the farm's nodes together counted for the address: `failures` since its last
// ban, the last `sinceLastMs` ago, banned for `bannedForMs` more (0: not banned). The node's
// own record keeps the larger count, the later failure and the longer ban. True when this
// bans the address here (from now on).
bool mergeSharedFailures(const std::string& address, std::uint32_t failures, std::uint64_t sinceLastMs,
                         std::uint64_t bannedForMs, std::uint64_t nowMs);

// Every record dropped (for tests).
void resetLoginGuard();

}  // namespace velmora
