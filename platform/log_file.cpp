// An append-only log file written one record per write.
#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

LogFile::~LogFile() { close(); }

bool LogFile::open(const char* path) {
    close();
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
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
