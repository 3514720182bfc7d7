// The password hash shared by the three programs: DES crypt(3) with a fixed salt.
#include "common/crypt.h"

#include <crypt.h>

#include <memory>

namespace velmora {

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kKeyBytes = 8;

}  // namespace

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
    const char setting[3] = {kAlphabet[saltCharValue(static_cast<unsigned char>(salt[0]))],
                             kAlphabet[saltCharValue(static_cast<unsigned char>(salt[1]))], '\0'};
    // Only the first 8 bytes reach the key; cutting here also keeps an embedded NUL out.
    const std::string key = password.substr(0, kKeyBytes).c_str();
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(key.c_str(), setting, data.get());
    if (result == nullptr || result[0] == '*') return {};
    const std::string full(result);
    if (full.size() != 2 + kHashLength) return {};
    return full.substr(2);
}

}  // namespace velmora
