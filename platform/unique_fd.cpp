// UniqueFd: the one owner of a file descriptor (file, socket, pipe end); closes it when it goes.
#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace platform
