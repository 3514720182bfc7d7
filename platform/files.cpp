// Whole-file helpers of the tools.
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Writes straight into the target in a loop, so a failed write leaves it truncated or partly
// written.
bool writeWholeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* data = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        // Interrupted before any byte was written, so `data` and `left` still hold.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    // Closing comes first so that a failed write still releases the descriptor.
    return ::close(fd) == 0 && ok;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // Follows links: a directory counts, a dangling link does not.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace platform
