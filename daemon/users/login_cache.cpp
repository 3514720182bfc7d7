// Recent successful password checks, keyed by an HMAC of user, stored hash and password.
#include "daemon/users/login_cache.h"

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/password_hash.h"

namespace velmora {

namespace {

constexpr std::size_t kKeyBytes = 32;

struct LoginCache {
    std::mutex mutex;                                     // guards the two below
    std::unordered_map<std::string, std::uint64_t> since;  // tag -> when the check passed
    std::deque<std::string> order;                        // the tags, oldest first
};

LoginCache& cache() {
    // Never destroyed: a connection thread may still log in while the process ends.
    static auto* instance = new LoginCache;
    return *instance;
}

// Empty when no random key could be made: a cache under a known key is no cache at all.
const std::string& cacheKey() {
    static const std::string key = platform::randomBytes(kKeyBytes).value_or(std::string());
    return key;
}

void appendField(std::string& message, const std::string& field) {
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((length >> shift) & 0xff);
    message += field;
}

// The entry's tag, made outside the cache's lock; nothing when there is no key.
std::optional<std::string> tagOf(const std::string& user, const std::string& stored, const std::string& password) {
    const std::string& key = cacheKey();
    if (key.empty()) return std::nullopt;
    // Each field carries its length, so no two triples give the same message.
    std::string message;
    appendField(message, user);
    appendField(message, stored);
    appendField(message, password);
    return platform::hmacSha256(key, message);
}

}  // namespace

void prepareLoginCache() { cacheKey(); }

bool recentlyAccepted(const std::string& user, const std::string& stored, const std::string& password,
                      std::uint64_t nowMs) {
    const auto tag = tagOf(user, stored, password);
    if (!tag) return false;
    LoginCache& c = cache();
    std::lock_guard lock(c.mutex);
    const auto found = c.since.find(*tag);
    return found != c.since.end() && nowMs - found->second < kLoginCacheLifetimeMs;
}

void rememberAccepted(const std::string& user, const std::string& stored, const std::string& password,
                      std::uint64_t nowMs) {
    const auto tag = tagOf(user, stored, password);
    if (!tag) return;
    LoginCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (const auto found = c.since.find(*tag); found != c.since.end()) {
        found->second = nowMs;
        return;
    }
    // An expired entry stays until its turn comes: order and map always hold the same tags.
    while (c.since.size() >= kLoginCacheEntries) {
        c.since.erase(c.order.front());
        c.order.pop_front();
    }
    c.since.emplace(*tag, nowMs);
    c.order.push_back(*tag);
}

void clearLoginCache() {
    LoginCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.since.clear();
    c.order.clear();
}

}  // namespace velmora
