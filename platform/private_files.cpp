// Files that hold password hashes, created with the owner's rights alone.
#include "platform/private_files.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/program_dir.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// The mode goes with the open that creates the file: there is no moment in which the file
// exists with wider rights, as there would be with a chmod after the fact.
//
// A file that root makes in another user's directory (`sudo velmadm add` in the daemon's
// /var/lib/velmorad) is given to that directory's owner, or the daemon could not read its
// own profile. Only a file this call created is handed over, never one that was there.
int openPrivate(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kPrivateFileMode));
    if (!fd.valid()) {
        if (errno != EEXIST) return -1;
        return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
    }
    struct stat directory {};
    if (::geteuid() == 0 && ::stat(parentDirectory(path).c_str(), &directory) == 0 && directory.st_uid != 0 &&
        ::fchown(fd.get(), directory.st_uid, directory.st_gid) != 0)
        return -1;
    return fd.release();
}

}  // namespace

bool createPrivateFile(const std::string& path) {
    const UniqueFd file(openPrivate(path, O_RDONLY));
    return file.valid();
}

bool writePrivateFile(const std::string& path, const std::string& content, std::string* failure) {
    const auto refuse = [failure](int error) {
        if (failure) *failure = error != 0 ? std::strerror(error) : "nothing could be written";
        return false;
    };
    if (!fileExists(path)) {
        if (const std::string refusal = placeRefusal(path); !refusal.empty()) {
            if (failure) *failure = refusal;
            return false;
        }
    }
    UniqueFd file(openPrivate(path, O_WRONLY | O_TRUNC));
    if (!file.valid()) return refuse(errno);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t put = ::write(file.get(), data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return refuse(put < 0 ? errno : 0);
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return ::close(file.release()) == 0 || refuse(errno);
}

std::optional<unsigned> readableByOthers(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const unsigned mode = info.st_mode & 07777;
    if ((mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
    return mode;
}

}  // namespace platform
