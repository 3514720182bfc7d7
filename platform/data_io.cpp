// Data connections of file transfers: bounded waits, sends, receives and zero-copy paths.
#include "platform/data_io.h"

#include "platform/clock.h"
#include "platform/socket_address.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

namespace {

// How often a wait on a data connection looks at the control connection at the latest.
constexpr std::uint32_t kWatchSliceMs = 1000;

// The peer of the control connection has closed or reset it (data still to be read or not),
// or does so within waitMs.
bool controlClosed(int controlSocket, std::uint32_t waitMs = 0) {
    if (controlSocket < 0) return false;
    pollfd entry {controlSocket, POLLRDHUP, 0};
    int ready;
    do ready = ::poll(&entry, 1, static_cast<int>(waitMs));
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// poll with a 32-bit millisecond bound (0: none): 1 ready, 0 time-out, -1 error. When
// `controlSocket` is given, the wait ends as soon as its peer closes it (error ECONNABORTED).
int waitFor(int socket, short events, std::uint32_t timeoutMs, int& error, int controlSocket = -1) {
    pollfd entries[2] = {{socket, events, 0}, {controlSocket, POLLRDHUP, 0}};
    const nfds_t count = controlSocket >= 0 ? 2 : 1;
    std::uint32_t left = timeoutMs;
    for (;;) {
        const int slice = timeoutMs == 0 ? -1
                          : left > 1'000'000'000u ? 1'000'000'000 : static_cast<int>(left);
        const int ready = ::poll(entries, count, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = errno;
            return -1;
        }
        if (count == 2 && (entries[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
            error = ECONNABORTED;
            return -1;
        }
        if (entries[0].revents != 0) return 1;
        if (ready > 0) continue;
        left -= static_cast<std::uint32_t>(slice);
        if (left == 0) {
            error = ETIMEDOUT;
            return 0;
        }
    }
}

// The watch of the data connection of the calling thread: a connection thread has one data
// connection at a time, and its sends and receives wait in slices of kWatchSliceMs so that a
// closed control connection ends them within a second.
struct TransferWatch {
    int dataSocket = -1;
    int controlSocket = -1;
    std::uint32_t idleTimeoutMs = 0;  // 0: no bound
};
thread_local TransferWatch transferWatch;

// After a send or receive on `socket` timed out (one slice): whether to try again. Not when
// the control connection has closed, nor once nothing has moved since `progressMs` for the
// whole idle time-out.
bool keepWaiting(int socket, std::uint64_t progressMs) {
    const TransferWatch& watch = transferWatch;
    if (watch.dataSocket != socket || watch.controlSocket < 0) return false;
    if (controlClosed(watch.controlSocket)) return false;
    return watch.idleTimeoutMs == 0 || steadyMilliseconds() - progressMs < watch.idleTimeoutMs;
}

bool timedOut() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// One call, not a read of the flags and a write: of the flags F_SETFL changes, a data socket
// of ours only ever has O_NONBLOCK.
bool setBlocking(int socket, bool blocking) { return ::fcntl(socket, F_SETFL, blocking ? 0 : O_NONBLOCK) == 0; }

}  // namespace

int acceptDataConnection(int listenSocket, std::uint32_t timeoutMs, int controlSocket,
                         NetAddress& peerAddress, int& error) {
    for (;;) {
        const int ready = waitFor(listenSocket, POLLIN, timeoutMs, error, controlSocket);
        if (ready <= 0) return -1;
        sockaddr_storage from {};
        socklen_t length = sizeof from;
        // The listener is non-blocking (a client that gave up between the poll and the accept
        // cannot leave us waiting); the accepted socket blocks, as the transfer wants.
        const int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::uint16_t port = 0;
            readSocketAddress(from, peerAddress, port);
            return fd;
        }
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            error = errno;
            return -1;
        }
    }
}

int connectDataConnection(const NetAddress& localAddress, std::uint16_t localPort,
                          const NetAddress& remoteAddress, std::uint16_t remotePort,
                          std::uint32_t timeoutMs, int controlSocket, ConnectStep& failedStep,
                          int& error) {
    failedStep = ConnectStep::socket;
    const int fd = ::socket(remoteAddress.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    UniqueFd owner(fd);  // closes the socket on every way out but success
    const int on = 1;
    sockaddr_storage local {}, remote {};
    const socklen_t localLength = makeSocketAddress(localAddress, localPort, local);
    const socklen_t remoteLength = makeSocketAddress(remoteAddress, remotePort, remote);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error = errno;
    } else if (failedStep = ConnectStep::bind;
               ::bind(fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
        error = errno;
    } else {
        failedStep = ConnectStep::connect;
        int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), remoteLength);
        if (result != 0 && errno == EINPROGRESS) {
            const int ready = waitFor(fd, POLLOUT, timeoutMs, error, controlSocket);
            if (ready == 0) failedStep = ConnectStep::timeout;
            if (ready > 0) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                result = error == 0 ? 0 : -1;
            }
        } else if (result != 0) {
            error = errno;
        }
        // The local port cannot reach this target while its last connection there lingers.
        if (result != 0 && error == EADDRNOTAVAIL) failedStep = ConnectStep::bind;
        if (result == 0 && setBlocking(fd, true)) {
            failedStep = ConnectStep::none;
            return owner.release();
        }
    }
    return -1;
}

bool setDataTimeouts(int socket, std::uint32_t timeoutMs, int controlSocket) {
    std::uint32_t sliceMs = timeoutMs;
    if (controlSocket >= 0) {
        transferWatch = {socket, controlSocket, timeoutMs};
        sliceMs = timeoutMs == 0 || timeoutMs > kWatchSliceMs ? kWatchSliceMs : timeoutMs;
    }
    timeval limit {};
    limit.tv_sec = static_cast<time_t>(sliceMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((sliceMs % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

std::int64_t sendDataBytes(int socket, const char* data, std::size_t length) {
    std::size_t sent = 0;
    std::uint64_t progress = steadyMilliseconds();
    while (sent < length) {
        const ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && timedOut() && keepWaiting(socket, progress)) continue;
        // A time-out or any other failure ends the transfer.
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
        progress = steadyMilliseconds();
    }
    return static_cast<std::int64_t>(sent);
}

std::int64_t receiveDataBytes(int socket, char* buffer, std::size_t length) {
    const std::uint64_t progress = steadyMilliseconds();
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && timedOut() && keepWaiting(socket, progress)) continue;
        return n < 0 ? -1 : static_cast<std::int64_t>(n);
    }
}

namespace {

// For files sendfile cannot take (some special file systems): the same through a buffer.
FileSendResult copyFileToSocket(int socket, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    char buffer[65536];
    const std::uint64_t start = sent;
    for (;;) {
        const std::uint64_t rest = limit - (sent - start);
        if (rest == 0) return FileSendResult::complete;
        const ssize_t n = ::read(fileDescriptor, buffer, rest < sizeof buffer ? rest : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileSendResult::readFailed;
        if (n == 0) return FileSendResult::complete;
        if (sendDataBytes(socket, buffer, static_cast<std::size_t>(n)) < 0)
            return FileSendResult::sendFailed;
        sent += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

namespace {

// What one sendfile call is asked to move: the rest of the slice, at most the largest count
// one call moves on Linux.
std::size_t sendfileCount(std::uint64_t rest) {
    constexpr std::uint64_t kChunk = 0x7ffff000;
    return static_cast<std::size_t>(rest < kChunk ? rest : kChunk);
}

}  // namespace

FileSendResult sendFileToSocket(int socket, int fileDescriptor, std::uint64_t& sent, std::uint64_t limit) {
    const std::uint64_t start = sent;
    // Read ahead widely: a file not yet in the page cache arrives in large reads.
    const off_t position = ::lseek(fileDescriptor, 0, SEEK_CUR);
    if (position >= 0) ::posix_fadvise(fileDescriptor, position, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t progress = steadyMilliseconds();
    for (;;) {
        if (sent - start >= limit) return FileSendResult::complete;
        const ssize_t n = ::sendfile(socket, fileDescriptor, nullptr, sendfileCount(limit - (sent - start)));
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            progress = steadyMilliseconds();
            continue;
        }
        if (n == 0) return FileSendResult::complete;
        if (errno == EINTR) continue;
        if (timedOut() && keepWaiting(socket, progress)) continue;
        if ((errno == EINVAL || errno == ENOSYS) && sent == 0)
            return copyFileToSocket(socket, fileDescriptor, sent, limit);
        // sendfile does not say which side failed; a file that can still be read means
        // the socket did.
        char probe;
        const off_t here = ::lseek(fileDescriptor, 0, SEEK_CUR);
        const bool readable = here >= 0 && ::pread(fileDescriptor, &probe, 1, here) >= 0;
        return readable ? FileSendResult::sendFailed : FileSendResult::readFailed;
    }
}

FileStartResult sendFileStart(int socket, int fileDescriptor, std::uint64_t offset, char* buffer, std::size_t size,
                              std::uint64_t& sent) {
    ssize_t read;
    do read = ::pread(fileDescriptor, buffer, size, static_cast<off_t>(offset));
    while (read < 0 && errno == EINTR);
    if (read < 0) return FileStartResult::readFailed;
    const auto length = static_cast<std::size_t>(read);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(socket, buffer + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        sent += done;
        return FileStartResult::sendFailed;
    }
    sent += done;
    // A regular file's read comes back short only at its end.
    if (done == length && length < size) return FileStartResult::whole;
    if (::lseek(fileDescriptor, static_cast<off_t>(offset + done), SEEK_SET) < 0) return FileStartResult::readFailed;
    return FileStartResult::more;
}

namespace {

// True when the socket has something to read (or has been closed); never waits.
bool readableNow(int socket) {
    if (socket < 0) return false;
    pollfd entry {socket, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

DataWait waitDataOrControl(int dataSocket, bool forWriting, int controlSocket, std::uint32_t timeoutMs) {
    pollfd entries[2] = {{dataSocket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0}, {controlSocket, POLLIN, 0}};
    const nfds_t count = controlSocket >= 0 ? 2 : 1;
    std::uint32_t left = timeoutMs;
    for (;;) {
        const int slice = timeoutMs == 0 ? -1 : left > 1'000'000'000u ? 1'000'000'000 : static_cast<int>(left);
        const int ready = ::poll(entries, count, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return DataWait::failed;
        if (ready > 0) {
            // The client's word on the control connection goes first: an ABOR must not wait
            // behind a data connection that is always ready.
            if (count == 2 && entries[1].revents != 0) return DataWait::control;
            return DataWait::ready;
        }
        left -= static_cast<std::uint32_t>(slice);
        if (left == 0) return DataWait::timedOut;
    }
}

FileSendResult sendFileWatching(int socket, int fileDescriptor, std::uint64_t& sent, int controlSocket,
                                std::uint32_t timeoutMs, std::uint64_t limit) {
    const std::uint64_t start = sent;
    setBlocking(socket, false);
    FileSendResult result = FileSendResult::complete;
    for (;;) {
        if (sent - start >= limit) break;
        const ssize_t n = ::sendfile(socket, fileDescriptor, nullptr, sendfileCount(limit - (sent - start)));
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            if (readableNow(controlSocket)) {
                result = FileSendResult::controlReady;
                break;
            }
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            const DataWait wait = waitDataOrControl(socket, true, controlSocket, timeoutMs);
            if (wait == DataWait::ready) continue;
            result = wait == DataWait::control ? FileSendResult::controlReady : FileSendResult::sendFailed;
            break;
        }
        if ((errno == EINVAL || errno == ENOSYS) && sent == 0) {
            setBlocking(socket, true);
            return copyFileToSocket(socket, fileDescriptor, sent, limit);
        }
        char probe;
        const off_t here = ::lseek(fileDescriptor, 0, SEEK_CUR);
        const bool readable = here >= 0 && ::pread(fileDescriptor, &probe, 1, here) >= 0;
        result = readable ? FileSendResult::sendFailed : FileSendResult::readFailed;
        break;
    }
    setBlocking(socket, true);
    return result;
}

int sendDataWatching(int socket, const char* data, std::size_t length, std::size_t& done, int controlSocket,
                     std::uint32_t timeoutMs) {
    while (done < length) {
        const ssize_t n = ::send(socket, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return -1;
        const DataWait wait = waitDataOrControl(socket, true, controlSocket, timeoutMs);
        if (wait == DataWait::control) return 1;
        if (wait != DataWait::ready) return -1;
    }
    return 0;
}

bool peerHasClosed(int socket, std::uint32_t waitMs) { return controlClosed(socket, waitMs); }

void sendWithoutDelay(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void printSocketError(const char* prefix, int error) {
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(error));
}

}  // namespace platform
