// The pieces of the single-instance protocol: the lock file and the request socket.
#include "platform/instance_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/descriptor_message.h"
#include "platform/unique_fd.h"

#include "platform/socket.h"

namespace platform {

namespace {

bool makeUnixAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

namespace {

uid_t ownerOverride = static_cast<uid_t>(-1);

uid_t instanceOwner() { return ownerOverride != static_cast<uid_t>(-1) ? ownerOverride : ::geteuid(); }

// Root makes the run directory and the lock file for the account the daemon will serve as,
// which must go on using them once root is given up.
void handOver(int fd) {
    struct stat info {};
    if (::geteuid() == 0 && instanceOwner() != 0 && ::fstat(fd, &info) == 0 && info.st_uid == 0)
        [[maybe_unused]] const int ignored = ::fchown(fd, instanceOwner(), static_cast<gid_t>(-1));
}

// The directory's own descriptor (never through a link), checked to be a directory of this
// user's that nobody else may enter; "" when it is fine, else what is wrong with it.
std::string privateDirectoryProblem(const std::string& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return std::strerror(errno);
    if (info.st_uid != instanceOwner()) return "owned by another user";
    if ((info.st_mode & 0077) != 0) return "open to other users (mode is not 0700)";
    return {};
}

}  // namespace

void setInstanceOwner(uid_t owner) { ownerOverride = owner; }

RunDirectory runDirectory(RunDirectoryUse use) {
    for (const char* name : {"VELMORAD_RUNDIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string dir = value;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            return {dir, {}};
        }
    }
    // SECURITY: never the shared temporary directory itself, where any user could plant the
    // lock or the status file (or links in their place), but a directory of this user's
    // inside it, made closed (0700) and checked on every start: another user's directory of
    // that name, or one open to others, is refused. Guarded by
    // test_hardening.py::test_run_directory_files_never_follow_links.
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && *base == '/' ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/velmorad-" + std::to_string(instanceOwner());
    if (use == RunDirectoryUse::lookOnly) return {dir, {}};
    if (::mkdir(dir.c_str(), 0700) == 0) {
        const UniqueFd made(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid()) handOver(made.get());
    } else if (errno != EEXIST) {
        return {dir, std::strerror(errno)};
    }
    return {dir, privateDirectoryProblem(dir)};
}

bool instanceHoldsLock(const std::string& path) {
    // SECURITY: opened without O_CREAT and never through a link, so asking leaves nothing
    // behind and locks nobody's file. Guarded by
    // test_daemon_startup.py::test_quit_request_without_a_running_instance_creates_nothing.
    UniqueFd lock(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid()) return false;
    return ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

LockResult lockInstance(const std::string& path, int& fd) {
    fd = -1;
    // SECURITY: the lock file is never opened through a link: a dangling one would have the
    // daemon create its target, a live one would have it lock (and create) a file of the
    // link's choosing. Guarded by test_hardening.py::test_run_directory_files_never_follow_links.
    UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) return LockResult::failed;
    handOver(lock.get());
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        fd = lock.release();
        return LockResult::acquired;
    }
    return errno == EWOULDBLOCK ? LockResult::heldByOther : LockResult::failed;
}

int listenControlSocket(const std::string& path) {
    sockaddr_un address;
    if (!makeUnixAddress(path, address)) return -1;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    ::unlink(path.c_str());  // only the lock holder gets here, so the file is a leftover
    // SECURITY: the socket is created closed to other users (umask), so no other user can
    // ask the daemon to quit or slip it a connection. Guarded by
    // test_daemon_startup.py::test_request_socket_is_closed_to_other_users.
    const mode_t previous = ::umask(0077);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(fd.get(), 16) != 0) return -1;
    return fd.release();
}

bool peerIsTrusted(int socket) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == 0 || credentials.uid == ::geteuid() || credentials.uid == instanceOwner();
}

int connectControlSocket(const std::string& path) {
    sockaddr_un address;
    if (!makeUnixAddress(path, address)) return -1;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd.release();
}

bool sendRequest(int socket, char request, int descriptor) {
    iovec part {&request, 1};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    DescriptorControl control;
    attachDescriptor(message, control, descriptor);
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

bool receiveRequest(int socket, char& request, int& descriptor, std::uint32_t timeoutMs) {
    descriptor = -1;
    if (waitReadable(socket, timeoutMs) != 1) return false;
    iovec part {&request, 1};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    DescriptorControl control;
    expectDescriptor(message, control);
    if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return false;
    descriptor = carriedDescriptor(message);
    return true;
}

bool sendAnswer(int socket, char answer) { return ::send(socket, &answer, 1, MSG_NOSIGNAL) == 1; }

bool receiveAnswer(int socket, char& answer, std::uint32_t timeoutMs) {
    return waitReadable(socket, timeoutMs) == 1 && ::recv(socket, &answer, 1, 0) == 1;
}

bool sendText(int socket, const std::string& text) {
    return sendAll(socket, text.data(), text.size()) == static_cast<long>(text.size());
}

bool receiveLine(int socket, std::string& line, std::size_t limit, std::uint32_t timeoutMs) {
    line.clear();
    while (line.size() < limit) {
        char c = 0;
        if (waitReadable(socket, timeoutMs) != 1 || ::recv(socket, &c, 1, 0) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

bool receiveText(int socket, std::string& text, std::size_t limit, std::uint32_t timeoutMs) {
    text.clear();
    char buffer[4096];
    while (text.size() < limit) {
        if (waitReadable(socket, timeoutMs) != 1) return false;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace platform
