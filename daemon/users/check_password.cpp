// checkPassword: the password of a login checked against the user's kind and hash.
#include "daemon/users/check_password.h"

#include <semaphore>

#include "common/crypt.h"
#include "common/profile.h"
#include "daemon/settings/settings.h"
#include "daemon/users/login_cache.h"
#include "daemon/users/user_table.h"
#include "platform/clock.h"

namespace velmora {

namespace {

// One of the kHashesAtOnce turns, held while a slow hash is computed.
class HashTurn {
public:
    HashTurn() { slots().acquire(); }
    ~HashTurn() { slots().release(); }
    HashTurn(const HashTurn&) = delete;
    HashTurn& operator=(const HashTurn&) = delete;

private:
    static std::counting_semaphore<kHashesAtOnce>& slots() {
        // Never destroyed: a connection thread may still log in while the process ends.
        static auto* turns = new std::counting_semaphore<kHashesAtOnce>(kHashesAtOnce);
        return *turns;
    }
};

bool modernMatches(const std::string& user, const std::string& stored, const std::string& password) {
    const bool cached = serverSettings().loginCache;
    if (cached && recentlyAccepted(user, stored, password, platform::steadyMilliseconds())) return true;
    bool matches = false;
    {
        HashTurn turn;
        matches = passwordMatches(password, stored);
    }
    // SECURITY: only a password that passed the hash is remembered; a wrong one costs its
    // full hash every time. Test: CheckPasswordTest.WrongPasswordNeverEntersTheCache.
    if (matches && cached) rememberAccepted(user, stored, password, platform::steadyMilliseconds());
    return matches;
}

}  // namespace

PasswordCheck checkPassword(std::int32_t userIndex, const std::string& password) {
    const UserEntry* entry = userEntry(userIndex);
    if (!entry) return {};
    if (entry->guest) return {!password.empty(), {}};
    const auto stored = userStoredHash(userIndex);
    if (!stored) return {true, {}};
    if (isModernHash(*stored)) return {modernMatches(entry->name, *stored, password), {}};
    if (!passwordMatches(password, *stored)) return {};
    return {true, *stored};
}

bool upgradeClassicHash(std::int32_t userIndex, const std::string& password, const std::string& classicHash) {
    const std::string& profilePath = serverSettings().iniPath;
    if (classicHash.empty() || readHashChoice(profilePath) == HashChoice::des) return false;
    std::string modern;
    {
        HashTurn turn;
        modern = newPasswordHash(password, HashChoice::yescrypt);
    }
    if (modern.empty()) return false;
    const std::string name = userName(userIndex);
    // Only while the entry still holds the hash the login matched: a password an
    // administrator set in the meantime is never overwritten with the old one.
    if (!replaceUserPassword(profilePath, name, classicHash, modern)) return false;
    replaceLoadedHash(userIndex, classicHash, modern);
    if (serverSettings().loginCache) rememberAccepted(name, modern, password, platform::steadyMilliseconds());
    return true;
}

}  // namespace velmora
