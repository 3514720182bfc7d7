// checkPassword: the password of a login checked against the user's kind and hash.
#include "daemon/users/check_password.h"

#include "common/crypt.h"
#include "daemon/users/user_table.h"

namespace velmora {

bool checkPassword(std::int32_t userIndex, const std::string& password) {
    const UserEntry* entry = userEntry(userIndex);
    if (!entry) return false;
    if (entry->guest) return !password.empty();
    if (!entry->password) return true;
    const std::string& stored = *entry->password;
    if (stored.size() < kHashLength) return false;
    const std::string hash = cryptHash(password, passwordSalt);
    // An empty hash means the crypt core failed: that must never pass as a match.
    return hash.size() == kHashLength && stored.compare(0, kHashLength, hash) == 0;
}

}  // namespace velmora
