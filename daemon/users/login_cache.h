// Recent successful password checks, so that a client that logs in again and again (a
// mirroring tool opening many sessions) pays the deliberately slow hash once.
//
// An entry is an HMAC-SHA-256, under a key made when the daemon starts and kept in memory
// only, of the user's name, the stored hash text and the password: the password itself is
// never kept, and a stored hash that changed misses. Only a check that passed is remembered.
// The cache holds a bounded number of entries, each for a bounded time; its lock is held
// for a lookup or an insertion, never across a hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

inline constexpr std::size_t kLoginCacheEntries = 1024;
inline constexpr std::uint64_t kLoginCacheLifetimeMs = 10 * 60 * 1000;

// Makes the key; called once at start, before any connection (later calls do nothing).
void prepareLoginCache();

// True when this user logged in with this password against this stored hash within the
// lifetime, and the entry is still held.
bool recentlyAccepted(const std::string& user, const std::string& stored, const std::string& password,
                      std::uint64_t nowMs);

// Remembers a check that passed; the oldest entry makes room when the cache is full.
void rememberAccepted(const std::string& user, const std::string& stored, const std::string& password,
                      std::uint64_t nowMs);

// Forgets every entry (for tests).
void clearLoginCache();

}  // namespace velmora
