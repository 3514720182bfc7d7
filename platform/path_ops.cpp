// Single operations on files and directories named by host paths.
#include "platform/path_ops.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int resultOf(int rc) {
    if (rc == 0) return 0;
    switch (errno) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    default: return kErrorAccessDenied;
    }
}

const char* orRoot(const std::string& hostPath) { return hostPath.empty() ? "/" : hostPath.c_str(); }

}  // namespace

int createDir(const std::string& hostPath) { return resultOf(::mkdir(orRoot(hostPath), 0777)); }

int deleteDir(const std::string& hostPath) { return resultOf(::rmdir(orRoot(hostPath))); }

int deleteFile(const std::string& hostPath) {
    struct stat info {};
    if (::lstat(orRoot(hostPath), &info) == 0 && S_ISDIR(info.st_mode)) return kErrorAccessDenied;
    return resultOf(::unlink(orRoot(hostPath)));
}

int movePath(const std::string& fromHostPath, const std::string& toHostPath) {
    const char* from = orRoot(fromHostPath);
    const char* to = orRoot(toHostPath);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return resultOf(-1);
    // A file system without the no-replace flag: test first, accepting the small race.
    struct stat info {};
    if (::lstat(to, &info) == 0) {
        errno = EEXIST;
        return resultOf(-1);
    }
    return resultOf(::rename(from, to));
}

}  // namespace platform

namespace platform {

int setModifiedTime(const std::string& hostPath, std::int64_t seconds) {
    // The access time stays as it is; only the last-write time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return resultOf(::utimensat(AT_FDCWD, orRoot(hostPath), times, 0));
}

}  // namespace platform
