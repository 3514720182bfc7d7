// checkPassword: the password of a login checked against the user's kind and hash.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Whether `password` logs in the user of `userIndex`: never for -1; a guest with any
// non-empty text; a user without a password with anything; otherwise when the hash of the
// password equals the first 11 characters of the stored text.
bool checkPassword(std::int32_t userIndex, const std::string& password);

}  // namespace velmora
