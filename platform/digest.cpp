/*
 * Hashes files and texts, and signs a body with HMAC, giving hexadecimal text. Hasher hides
 * whether a kind runs through the CRC table or OpenSSL's EVP digests: its users construct it, feed
 * it bytes in order and finish it once. A failure inside it sticks and comes out as empty text,
 * which digestOfFile reports as DigestEnd::failed.
 */
#include "platform/digest.h"

#include <array>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// Large enough that the system calls cost little against the hashing.
constexpr std::size_t kDigestBlock = 1024 * 1024;

// The table of the CRC-32 of zip and Ethernet (reflected polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // The polynomial goes in whenever a 1 bit drops out: n = 128 shifts down to 1 in seven
        // steps, and the eighth makes it 0xEDB88320, so that is table[128].
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Works on the raw register, with no inversion at either end, so the result of one block can be
// passed in for the next.
std::uint32_t crcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8);
    return crc;
}

const EVP_MD* digestOf(DigestKind kind) {
    switch (kind) {
        case DigestKind::sha256: return EVP_sha256();
        case DigestKind::sha512: return EVP_sha512();
        case DigestKind::sha1: return EVP_sha1();
        case DigestKind::md5: return EVP_md5();
        case DigestKind::crc32: break;
    }
    return nullptr;
}

std::string hexOf(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Applies the closing inversion: with no data the register is still 0xFFFFFFFF and the text is
// "00000000". Nine chars hold eight digits and the terminator.
std::string crcText(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc ^ 0xFFFFFFFFU);
    return text;
}

// One running digest, whichever the kind.
class Hasher {
public:
    explicit Hasher(DigestKind kind) : kind_(kind), context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (const EVP_MD* md = digestOf(kind)) ok_ = context_ && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
        else ok_ = true;
    }
    bool ok() const { return ok_; }
    void update(const void* data, std::size_t length) {
        if (kind_ == DigestKind::crc32) crc_ = crcUpdate(crc_, static_cast<const unsigned char*>(data), length);
        else ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
    }
    std::string finish() {
        if (kind_ == DigestKind::crc32) return crcText(crc_);
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), value, &length) != 1) return {};
        return hexOf(value, length);
    }

private:
    DigestKind kind_;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
    std::uint32_t crc_ = 0xFFFFFFFFU;
    bool ok_ = false;
};

}  // namespace

FileDigest digestOfFile(int fd, DigestKind kind, std::uint64_t limit) {
    FileDigest result;
    struct stat info;
    // A failed fstat or anything but a regular file leaves the result at its default,
    // DigestEnd::failed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return result;
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        result.end = DigestEnd::tooLarge;
        return result;
    }
    Hasher hasher(kind);
    if (!hasher.ok()) return result;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto buffer = std::make_unique<char[]>(kDigestBlock);
    for (off_t at = 0;;) {
        // Reading at an explicit offset leaves the descriptor's own position where it was; an
        // interrupted read is retried at the same `at`.
        const ssize_t n = ::pread(fd, buffer.get(), kDigestBlock, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return result;
        if (n == 0) break;
        // A file that grows while it is hashed is hashed up to the limit, no further.
        if (result.bytes + static_cast<std::uint64_t>(n) > limit) {
            // With a limit of 1.5 MiB and a file grown to 2 MiB, full reads hash the first block
            // and stop at the second: `bytes` is 1 MiB and `hex` stays empty.
            result.end = DigestEnd::tooLarge;
            return result;
        }
        hasher.update(buffer.get(), static_cast<std::size_t>(n));
        result.bytes += static_cast<std::uint64_t>(n);
        at += n;
    }
    result.hex = hasher.finish();
    // Even an empty file has a digest text, so empty text can only mean failure.
    result.end = result.hex.empty() ? DigestEnd::failed : DigestEnd::done;
    return result;
}

std::string digestOfText(std::string_view text, DigestKind kind) {
    Hasher hasher(kind);
    hasher.update(text.data(), text.size());
    return hasher.finish();
}

std::string hmacSha256Hex(std::string_view key, std::string_view body) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
              body.size(), value, &length))
        return {};
    return hexOf(value, length);
}

// Opening through /proc yields a separate open file description, whereas dup would share the
// offset and access mode. Permissions are checked again, so this can fail although `fd` is open.
int reopenForReading(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

}  // namespace platform
