/*
 * Turns the service manager's environment variables into a list of usable listening sockets. The
 * values are parsed into numbers before the variables are removed, since the text getenv returns
 * may not outlive them. Each descriptor in the announced range is then checked with the kernel
 * rather than taken on the variables' word.
 */
#include "platform/socket_activation.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kFirstPassedDescriptor = 3;  // SD_LISTEN_FDS_START
constexpr long kMaxPassedDescriptors = 64;

// A decimal number that is the whole text, or -1.
long wholeNumber(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Text such as "12x" leaves `end` at the "x" and gives -1; a number too large for long is
    // caught through errno, hence its reset above.
    return errno == 0 && *end == '\0' && value >= 0 ? value : -1;
}

bool isListeningStream(int fd) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    // getsockopt writes the size back into `length`, so it is set again for the second query.
    length = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

}  // namespace

std::vector<int> takeActivatedSockets() {
    std::vector<int> sockets;
    const long pid = wholeNumber(std::getenv("LISTEN_PID"));
    const long count = wholeNumber(std::getenv("LISTEN_FDS"));
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // An unset or malformed variable arrives as -1 and fails here: no process has that pid, and
    // the count must be positive.
    if (pid != static_cast<long>(::getpid()) || count <= 0 || count > kMaxPassedDescriptors) return sockets;
    for (int fd = kFirstPassedDescriptor; fd < kFirstPassedDescriptor + count; ++fd) {
        // The descriptors stay ours alone: a child started later must not inherit them.
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (isListeningStream(fd)) sockets.push_back(fd);
    }
    return sockets;
}

}  // namespace platform
