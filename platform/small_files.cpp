// Small whole-file reads and atomic rewrites.
#include "platform/small_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// SECURITY: the temporary file is always a new file of our own: O_EXCL refuses any name that
// is there (a planted link among them, dangling or not), and O_NOFOLLOW keeps the open off
// links. A leftover (of a writer that was killed, or planted) is removed as a name, which
// never touches a link's target, and the creation tried once more. Guarded by
// test_hardening.py::test_run_directory_files_never_follow_links.
//
// The status, port and metrics files are read by others (a monitor, a test, Prometheus'
// collector) and say nothing secret: 0644 whatever the umask (--umask is for the served tree).
UniqueFd createTemporary(const std::string& temporary) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    constexpr mode_t kMode = 0644;
    UniqueFd fd(::open(temporary.c_str(), kFlags, kMode));
    if (!fd.valid() && errno == EEXIST) {
        ::unlink(temporary.c_str());
        fd.reset(::open(temporary.c_str(), kFlags, kMode));
    }
    if (fd.valid()) ::fchmod(fd.get(), kMode);
    return fd;
}

}  // namespace

bool readFileHead(const std::string& path, std::size_t limit, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.assign(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, content.data() + got, limit - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    content.resize(got);
    return true;
}

bool replaceFileContent(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    UniqueFd fd = createTemporary(temporary);
    if (!fd.valid()) return false;
    const bool written = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    fd.reset();
    // rename() replaces a link at `path` itself, never the file it points to.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
