// The password hash primitives over libxcrypt and OpenSSL.
#include "platform/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace platform {

namespace {

// yescrypt's own choice of cost: what the distribution's libxcrypt deems right today.
constexpr unsigned long kDefaultCost = 0;

}  // namespace

std::optional<std::string> cryptText(const std::string& key, const std::string& setting) {
    // 32 KiB of working state: on the heap, never on a connection thread's small stack.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(key.c_str(), setting.c_str(), data.get());
    // The library's failure texts begin with "*"; no hash does.
    if (result == nullptr || result[0] == '*' || result[0] == '\0') return std::nullopt;
    return std::string(result);
}

std::optional<std::string> newYescryptSetting() {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes handed in: the library takes them from the kernel itself.
    if (crypt_gensalt_rn("$y$", kDefaultCost, nullptr, 0, setting, sizeof setting) == nullptr) return std::nullopt;
    if (setting[0] != '$') return std::nullopt;
    return std::string(setting);
}

bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
    return bytes;
}

std::optional<std::string> hmacSha256(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
             message.size(), digest, &length) == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform
