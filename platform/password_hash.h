// The password hash primitives: libxcrypt's crypt_r and crypt_gensalt_rn, and OpenSSL's
// HMAC and random bytes for keeping checks in memory without the passwords.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// crypt(3) of `key` under `setting` (a salt of two characters, or a "$id$..." setting or
// whole stored hash): the full result text, or nothing when the library refuses the
// setting. The key ends at its first NUL byte, as crypt(3) reads it.
std::optional<std::string> cryptText(const std::string& key, const std::string& setting);

// A fresh yescrypt setting ("$y$...") with a salt from the system's random source at the
// library's default cost; nothing when no random bytes could be had.
std::optional<std::string> newYescryptSetting();

// Compares two texts in time that depends on their length only.
bool sameSecret(const std::string& a, const std::string& b);

// `count` bytes from the system's random source; nothing when it fails.
std::optional<std::string> randomBytes(std::size_t count);

// HMAC-SHA-256 of `message` under `key`: 32 bytes, or nothing when the library fails.
std::optional<std::string> hmacSha256(const std::string& key, const std::string& message);

}  // namespace platform
