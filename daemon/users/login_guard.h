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
// an address's failures are forgotten banSeconds after its last one.

// Milliseconds the next login from `address` (its text form) waits before it is checked.
std::uint32_t loginDelayMs(const std::string& address, std::uint64_t nowMs);

// Whether logins from `address` are refused now.
bool isBanned(const std::string& address, std::uint64_t nowMs);

// Counts a failed login; true when this failure bans the address (from now on).
bool recordLoginFailure(const std::string& address, std::uint64_t nowMs);

// A successful login forgets the address's failures.
void recordLoginSuccess(const std::string& address);

// Every record dropped (for tests).
void resetLoginGuard();

}  // namespace velmora
