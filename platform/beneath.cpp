// openat2 with RESOLVE_BENEATH, and the component walk for kernels without it.
#include "platform/beneath.h"

#include "platform/file_io.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// SECURITY: the kernel refuses every ".." above the directory, every absolute link and every
// link that leads out of it, and /proc's magic links.
int openat2Beneath(int dirFd, const std::string& relativePath, int flags) {
    open_how how {};
    how.flags = static_cast<__u64>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, dirFd, relativePath.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// SECURITY: one component at a time, none of them a link and none "..", so the walk cannot
// leave the directory.
int walkBeneath(int dirFd, const std::string& relativePath, int flags) {
    int current = ::dup(dirFd);
    std::size_t start = 0;
    while (current >= 0) {
        std::size_t slash = relativePath.find('/', start);
        const bool last = slash == std::string::npos;
        if (last) slash = relativePath.size();
        const std::string part = relativePath.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            if (!last) continue;
        } else if (part == "..") {
            ::close(current);
            errno = EACCES;
            return -1;
        }
        const std::string name = part.empty() ? std::string(".") : part;
        const int next = ::openat(current, name.c_str(), last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        if (last) return next;
        current = next;
    }
    return -1;
}

int openBeneath(const std::string& dirHostPath, const std::string& relativePath, int flags) {
    const int dirFd = ::open(dirHostPath.empty() ? "/" : dirHostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    const std::string relative = relativePath.empty() ? std::string(".") : relativePath;
    int fd = openat2Beneath(dirFd, relative, flags);
    if (fd < 0 && errno == ENOSYS) fd = walkBeneath(dirFd, relative, flags);
    ::close(dirFd);
    return fd;
}

}  // namespace

int openFileBeneath(const std::string& dirHostPath, const std::string& relativePath) {
    // A FIFO never blocks the open (O_NONBLOCK) and is refused with everything that is not a
    // regular file.
    return readyForReading(openBeneath(dirHostPath, relativePath, kReadFlags));
}

std::optional<std::string> descriptorHostPath(int fileDescriptor) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fileDescriptor);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace platform
