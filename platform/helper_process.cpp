/*
 * Forks a child that runs a caller's function on one end of a Unix socket pair, and carries
 * packets across it, each with at most one descriptor attached. The sockets are SOCK_SEQPACKET, so
 * the kernel keeps packet boundaries and neither side needs a length prefix. Sending and receiving
 * both start again after a signal and turn errno into a small enum.
 */
#include "platform/helper_process.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/descriptor_message.h"

namespace platform {

namespace {

// The child's socket is moved here, just above the standard descriptors, so one close of
// everything above it leaves exactly what the helper needs.
constexpr int kHelperSocketFd = 3;

[[noreturn]] void runHelper(int socket, const std::function<int(int)>& body) {
    if (socket != kHelperSocketFd) {
        if (::dup2(socket, kHelperSocketFd) < 0) ::_exit(1);
    }
    ::close_range(kHelperSocketFd + 1, ~0U, 0);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of killing
    // the helper.
    std::signal(SIGPIPE, SIG_IGN);
    ::_exit(body(kHelperSocketFd));
}

}  // namespace

bool startHelperProcess(const std::function<int(int socket)>& body, HelperProcess& helper) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    // runHelper never returns, so only the parent goes on. It must drop its copy of pair[1], or
    // the helper's exit would not show as end of file on pair[0].
    if (pid == 0) runHelper(pair[1], body);
    ::close(pair[1]);
    helper.socket.reset(pair[0]);
    helper.pid = pid;
    return true;
}

PacketSend sendPacket(int socket, const std::string& packet, int fd, bool wait) {
    if (packet.size() > kMaxPacket) return PacketSend::failed;
    iovec part{const_cast<char*>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    DescriptorControl control;
    attachDescriptor(message, control, fd);
    for (;;) {
        if (::sendmsg(socket, &message, (wait ? 0 : MSG_DONTWAIT) | MSG_NOSIGNAL) >= 0) return PacketSend::sent;
        if (errno == EINTR) continue;
        // ENOBUFS counts as full because it is a passing shortage, so the caller may try again
        // later.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? PacketSend::full : PacketSend::failed;
    }
}

PacketReceive receivePacket(int socket, std::string& packet, bool wait, UniqueFd* fd) {
    // Room for the largest packet, since the kernel discards whatever does not fit. After `none`
    // or `closed` the string keeps this size and holds no packet.
    packet.resize(kMaxPacket);
    iovec part{packet.data(), packet.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    DescriptorControl control;
    expectDescriptor(message, control);
    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (received < 0 && errno == EINTR);
    if (received < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return PacketReceive::none;
    if (received <= 0) return PacketReceive::closed;
    packet.resize(static_cast<std::size_t>(received));
    if (const int carried = carriedDescriptor(message); carried >= 0) {
        if (fd) fd->reset(carried);
        else ::close(carried);
    }
    return PacketReceive::packet;
}

}  // namespace platform
