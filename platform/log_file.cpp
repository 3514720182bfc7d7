// An append-only log file written one record per write.
#include "platform/log_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

LogFile::~LogFile() { close(); }

namespace {

// A log the daemon makes is readable by its group (adm, in the package) and nobody else, whatever
// the umask (--umask is for the served tree); one that exists keeps the mode it was given.
constexpr mode_t kLogFileMode = 0640;

int openForAppending(const char* path) {
    const int made = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (made >= 0) {
        ::fchmod(made, kLogFileMode);
        return made;
    }
    if (errno != EEXIST) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
}

}  // namespace

bool LogFile::open(const char* path) {
    close();
    fd_ = openForAppending(path);
    if (fd_ >= 0) path_ = path;
    return fd_ >= 0;
}

bool LogFile::reopen() const {
    if (fd_ < 0) return false;
    const int fresh = openForAppending(path_.c_str());
    if (fresh < 0) return false;
    // dup3 swaps the file behind fd_ in one step; writers never see fd_ closed.
    const bool swapped = ::dup3(fresh, fd_, O_CLOEXEC) >= 0;
    ::close(fresh);
    return swapped;
}

void LogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LogFile::write(std::string_view record) const {
    if (fd_ < 0) return;
    // O_APPEND makes each write land whole at the end, whichever thread makes it.
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, record.data(), record.size());
}

}  // namespace platform
