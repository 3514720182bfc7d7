// The password hash shared by the three programs: traditional DES crypt(3) with a fixed
// salt, stored without the two salt characters that crypt(3) puts in front.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Only the first two characters take effect. Changing it would make every stored password
// unusable, so it is a constant of the file format rather than a setting.
inline constexpr const char* passwordSalt = "(x)Tolvarn(2718)#";

inline constexpr std::size_t kHashLength = 11;

// The 6-bit value of a salt character; characters outside the crypt alphabet fold onto it
// as the table of the format says (below "." counts as ".", ":" to "@" as "3" to "9", ...).
int saltCharValue(unsigned char c);

// The 11-character hash text of `password` (only its first 8 bytes count) under the first
// two characters of `salt`, which must have at least two. Empty when the crypt core fails.
std::string cryptHash(const std::string& password, const std::string& salt);

}  // namespace velmora
