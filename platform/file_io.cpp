// Files of transfers: opening, block reads and writes, reservations and free space.
#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// Files this small are read whole by the kernel's first read-ahead: advice to read further
// ahead would be a system call that changes nothing.
constexpr off_t kSequentialAdviceFrom = 128 * 1024;

// A descriptor opened with O_NONBLOCK among `openFlags` is refused unless it is a regular
// file, and blocks again otherwise (one F_SETFL of the flags it was opened with, less
// O_NONBLOCK: no F_GETFL needed). `size` gets the file's size.
int regularOnly(int openedFd, int openFlags, off_t& size) {
    UniqueFd fd(openedFd);
    if (!fd.valid()) return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fd.reset();  // before errno is set: the caller reads it
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd.get(), F_SETFL, openFlags & ~O_NONBLOCK);
    size = info.st_size;
    return fd.release();
}

// Opening never waits on a FIFO without a partner, and the descriptor is refused unless it
// is a regular file.
int openRegular(const std::string& hostPath, int flags) {
    flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    off_t size = 0;
    return regularOnly(::open(hostPath.c_str(), flags, 0666), flags, size);
}

std::string directoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

}  // namespace

int readyForReading(int fileDescriptor, int openFlags) {
    off_t size = 0;
    const int fd = regularOnly(fileDescriptor, openFlags, size);
#ifdef POSIX_FADV_SEQUENTIAL
    if (fd >= 0 && size >= kSequentialAdviceFrom) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

int openFileForReading(const std::string& hostPath) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    return readyForReading(::open(hostPath.c_str(), flags), flags);
}

std::int64_t readFileBlock(int fileDescriptor, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(fileDescriptor, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<std::int64_t>(n);
    }
}

WriteResult writeFileBlock(int fileDescriptor, const char* data, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fileDescriptor, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error has run out of room.
        if (n == 0 || (n < 0 && (errno == ENOSPC || errno == EDQUOT))) return WriteResult::noSpace;
        if (n < 0) return WriteResult::failed;
        written += static_cast<std::size_t>(n);
    }
    return WriteResult::written;
}

PathKind pathKind(const std::string& hostPath, unsigned& mode) {
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
    mode = info.st_mode & 07777;
    return S_ISREG(info.st_mode) ? PathKind::regular : PathKind::other;
}

int createNewFile(const std::string& hostPath) {
    return openRegular(hostPath, O_WRONLY | O_CREAT | O_EXCL);
}

int createFileBeside(const std::string& hostPath, unsigned mode, std::string& tempPath) {
    std::string pattern = directoryOf(hostPath) + "/.velmorad-upload-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp makes the file private; the replacement gets the permissions of what it replaces.
    ::fchmod(fd, static_cast<mode_t>(mode));
    tempPath = pattern;
    return fd;
}

int openFileForAppend(const std::string& hostPath, bool& created, std::int64_t& oldLength) {
    // Two tries: the file may appear or vanish between the open and the create.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(openRegular(hostPath, O_WRONLY));
        created = false;
        if (!fd.valid() && errno == ENOENT) {
            fd.reset(createNewFile(hostPath));
            created = fd.valid();
            if (!fd.valid() && errno == EEXIST) continue;
        }
        if (!fd.valid()) return -1;
        const off_t end = ::lseek(fd.get(), 0, SEEK_END);
        if (end < 0) return -1;
        oldLength = end;
        return fd.release();
    }
    return -1;
}

bool seekFileForReading(int fileDescriptor, std::uint64_t offset) {
    struct stat info {};
    if (::fstat(fileDescriptor, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < offset) return false;
    return ::lseek(fileDescriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void reserveFileSpace(int fileDescriptor, std::uint64_t length) {
    if (length == 0) return;
    [[maybe_unused]] const int ignored =
        ::fallocate(fileDescriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}

bool truncateFileTo(int fileDescriptor, std::int64_t length) {
    return ::ftruncate(fileDescriptor, static_cast<off_t>(length)) == 0;
}

bool queryFreeSpace(int fileDescriptor, std::uint64_t& unitBytes, std::uint64_t& availableUnits) {
    struct statvfs info {};
    if (::fstatvfs(fileDescriptor, &info) != 0) return false;
    unitBytes = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    availableUnits = info.f_bavail;
    return unitBytes != 0;
}

bool moveFileOnto(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void closeFileDescriptor(int fileDescriptor) {
    if (fileDescriptor >= 0) ::close(fileDescriptor);
}

}  // namespace platform
