// The password hashes shared by the programs: yescrypt for new passwords, the classic DES
// crypt(3) with its fixed salt for the texts old profiles hold.
#include "common/crypt.h"

#include <algorithm>
#include <cctype>

#include "platform/password_hash.h"

namespace velmora {

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kKeyBytes = 8;

bool classicMatches(const std::string& password, const std::string& stored) {
    if (stored.size() < kHashLength) return false;
    const std::string hash = cryptHash(password, passwordSalt);
    // An empty hash means the crypt core failed: that must never pass as a match.
    return hash.size() == kHashLength && stored.compare(0, kHashLength, hash) == 0;
}

}  // namespace

HashChoice hashChoiceOf(const std::optional<std::string>& value) {
    if (!value || value->size() != 3) return HashChoice::yescrypt;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == kHashChoiceDes ? HashChoice::des : HashChoice::yescrypt;
}

const char* hashChoiceName(HashChoice choice) {
    return choice == HashChoice::des ? kHashChoiceDes : kHashChoiceYescrypt;
}

int saltCharValue(unsigned char c) {
    // The classic crypt(3) salt decoding: an offset from ".", "A" or "a" by range, which also
    // places the punctuation between the ranges and maps everything below "." to 0.
    if (c > 'Z') return c >= 'a' - 6 && c <= 'z' ? c - 'a' + 38 : 0;
    if (c > '9') return c >= 'A' - 7 ? c - 'A' + 12 : 0;
    if (c >= '.') return c - '.';
    return 0;
}

std::string cryptHash(const std::string& password, const std::string& salt) {
    if (salt.size() < 2) return {};
    // The library rejects salt characters outside its alphabet, so each is first replaced by
    // the alphabet character of the same value.
    const std::string setting = {kAlphabet[saltCharValue(static_cast<unsigned char>(salt[0]))],
                                 kAlphabet[saltCharValue(static_cast<unsigned char>(salt[1]))]};
    // Only the first 8 bytes reach the key; cutting here also keeps an embedded NUL out.
    const std::string key = password.substr(0, kKeyBytes).c_str();
    const auto full = platform::cryptText(key, setting);
    if (!full || full->size() != 2 + kHashLength) return {};
    return full->substr(2);
}

bool isModernHash(const std::string& stored) { return !stored.empty() && stored.front() == '$'; }

std::string newPasswordHash(const std::string& password, HashChoice choice) {
    if (choice == HashChoice::des) return cryptHash(password, passwordSalt);
    // crypt(3) ends the key at a NUL: a password holding one would be stored as less than
    // was typed.
    if (password.find('\0') != std::string::npos) return {};
    const auto setting = platform::newYescryptSetting();
    if (!setting) return {};
    return platform::cryptText(password, *setting).value_or(std::string());
}

bool passwordMatches(const std::string& password, const std::string& stored) {
    if (!isModernHash(stored)) return classicMatches(password, stored);
    // SECURITY: the bytes behind a NUL would not reach the hash, so "right\0anything" would
    // pass for "right"; no stored modern hash was made from a password with a NUL
    // (newPasswordHash refuses one). Test: CryptHash.ModernHashesVerifyWhole.
    if (password.find('\0') != std::string::npos) return false;
    const auto computed = platform::cryptText(password, stored);
    return computed && platform::sameSecret(*computed, stored);
}

}  // namespace velmora
