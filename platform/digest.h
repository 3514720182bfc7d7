// Checksums of open files (HASH, XCRC, XMD5, XSHA*) and the signature of a webhook's body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class DigestKind { sha256, sha512, sha1, md5, crc32 };

enum class DigestEnd { done, tooLarge, failed };

struct FileDigest {
    DigestEnd end = DigestEnd::failed;
    std::string hex;          // lower-case hexadecimal; CRC32 as eight upper-case digits
    std::uint64_t bytes = 0;  // the bytes hashed
};

// The digest of the regular file open at `fd`, read from its start to its end in large
// blocks into one buffer (each byte passes through user memory once). A file longer than
// `limit` bytes is refused before anything is read.
FileDigest digestOfFile(int fd, DigestKind kind, std::uint64_t limit);

// The digest of a text (the tests' reference and the webhook's checks).
std::string digestOfText(std::string_view text, DigestKind kind);

// HMAC-SHA256 of `body` under `key`, in lower-case hexadecimal.
std::string hmacSha256Hex(std::string_view key, std::string_view body);

// A new descriptor of the file open at `fd`, for reading only and positioned at its start:
// a program handed an upload to check can read it but not change it. -1 when it cannot be had.
int reopenForReading(int fd);

}  // namespace platform
