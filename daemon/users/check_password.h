// checkPassword: the password of a login checked against the user's kind and hash, and the
// upgrade of a classic hash that a login has just matched.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// At most this many slow hashes are computed at once, whatever the number of logins: each
// yescrypt computation takes 16 MiB for its time. Only logins wait for a turn; no other
// command of any client does.
inline constexpr std::ptrdiff_t kHashesAtOnce = 4;

struct PasswordCheck {
    bool accepted = false;
    std::string classicHash;  // the classic hash text the password matched; empty otherwise
};

// Whether `password` logs in the user of `userIndex`: never for -1; a guest with any
// non-empty text; a user without a password with anything; otherwise when it is the
// password the stored hash was made from (a modern hash as a whole, a classic one by its
// first 11 characters). A modern hash that this user passed recently with this password is
// taken from the login cache instead of being computed again.
PasswordCheck checkPassword(std::int32_t userIndex, const std::string& password);

// After a login matched the classic hash `classicHash`: stores a modern hash of the same
// password in its place, in the profile only while it still holds `classicHash`, and in the
// loaded entry. Nothing happens when the profile's choice is the classic hash. True when the
// hash was upgraded.
bool upgradeClassicHash(std::int32_t userIndex, const std::string& password, const std::string& classicHash);

}  // namespace velmora
