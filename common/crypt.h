// The password hashes shared by the programs. New passwords are stored as yescrypt
// ("$y$..."), with a salt of their own and every byte of the password significant. Stored
// texts that do not begin with "$" are the classic hash: traditional DES crypt(3) under one
// fixed salt, stored without the two salt characters, which keeps verifying so that old
// profiles and their copies go on working.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmora {

// Only the first two characters take effect. Changing it would make every stored classic
// password unusable, so it is a constant of the file format rather than a setting.
inline constexpr const char* passwordSalt = "(x)Tolvarn(2718)#";

inline constexpr std::size_t kHashLength = 11;

// The hash new passwords get: the profile's choice (key "hash" of the application
// "velmorad"), yescrypt unless it says "des".
enum class HashChoice { des, yescrypt };

inline constexpr const char* kHashChoiceDes = "des";
inline constexpr const char* kHashChoiceYescrypt = "yescrypt";

// The choice a stored "hash" value means: "des" (in any letter case) is des; absent, or
// anything else, is yescrypt, so a typo never weakens the hash.
HashChoice hashChoiceOf(const std::optional<std::string>& value);
const char* hashChoiceName(HashChoice choice);

// The 6-bit value of a salt character; characters outside the crypt alphabet fold onto it
// as the table of the format says (below "." counts as ".", ":" to "@" as "3" to "9", ...).
int saltCharValue(unsigned char c);

// The 11-character classic hash text of `password` (only its first 8 bytes count) under the
// first two characters of `salt`, which must have at least two. Empty when the crypt core
// fails.
std::string cryptHash(const std::string& password, const std::string& salt);

// A stored text beginning with "$" is a modern crypt(3) hash; anything else is classic.
bool isModernHash(const std::string& stored);

// The text to store for a new, non-empty password: the classic hash under `passwordSalt`,
// or a yescrypt hash with a fresh salt. Empty when it cannot be made (no random bytes, a
// password with a NUL byte for yescrypt).
std::string newPasswordHash(const std::string& password, HashChoice choice);

// Whether `password` is the one `stored` was made from: a modern hash is computed again
// under its own setting and compared whole; a classic one by its first 11 characters, a
// shorter text never matching.
bool passwordMatches(const std::string& password, const std::string& stored);

}  // namespace velmora
