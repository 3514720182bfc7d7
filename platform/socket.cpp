// IPv4 TCP sockets as every part of the daemon uses them.
#include "platform/socket.h"

#include "platform/socket_address.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int newTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// A transfer answers with two replies in a row (150, then 226); with Nagle's algorithm the
// second waits for the client's delayed ACK of the first (40 ms).
void sendAtOnce(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int openReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Descriptors held back for answering clients when all others are taken. Lending one out
// for an accept leaves a moment in which another thread's open can take its slot; a few of
// them, topped up whenever a slot is free, keep such a loss from leaving none.
constexpr std::size_t kReserveDescriptors = 4;
std::mutex reserveLock;
std::vector<int> reserves;
std::atomic<std::size_t> reserveCount {0};

// Read once at start (no call for it is needed, or allowed, once the daemon is confined).
std::atomic<std::uint64_t> knownDescriptorLimit {0};

int takeReserve() {
    const std::lock_guard<std::mutex> hold(reserveLock);
    if (reserves.empty()) return -1;
    const int taken = reserves.back();
    reserves.pop_back();
    reserveCount = reserves.size();
    return taken;
}

void returnReserve(int fd) {
    const std::lock_guard<std::mutex> hold(reserveLock);
    if (reserves.size() < kReserveDescriptors) {
        reserves.push_back(fd);
        reserveCount = reserves.size();
    } else {
        ::close(fd);
    }
}

// False when no slot was free for another reserve.
bool topUpReserve() {
    const int fd = openReserve();
    if (fd < 0) return false;
    returnReserve(fd);
    return true;
}

// Answers the client and closes its socket, whose number becomes a reserve in the same step:
// closing first would let another thread's open take the slot. A duplicate of the listening
// socket is as good a placeholder as any, and is never used.
void refuseIntoReserve(int listenSocket, int fd, std::string_view refusal) {
    if (!refusal.empty()) ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (::dup3(listenSocket, fd, O_CLOEXEC) == fd)
        returnReserve(fd);
    else
        ::close(fd);
}

// The range Linux ships with, for a system whose setting cannot be read.
constexpr PortRange kDefaultEphemeralRange {32768, 60999};
// Ports tried at random before the kernel is left to choose; with most of the range free, the
// first one nearly always binds.
constexpr int kEphemeralPortTries = 16;

// Written once before the daemon's threads start; read without a lock after.
PortRange ephemeralRange = kDefaultEphemeralRange;
std::vector<PortRange> reservedPorts;
std::atomic<std::uint64_t> portSequence {0};

// One step of SplitMix64: consecutive counter values give unrelated numbers, so threads can
// share one counter without a lock and without a system call per port.
std::uint64_t mixBits(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

std::string readSmallFile(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    char buffer[4096];
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

// A decimal port number at `at`, which moves past it; false unless 1 to 65535.
bool readPort(std::string_view text, std::size_t& at, std::uint16_t& port) {
    std::uint32_t value = 0;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
        value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    if (at == start || value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

const int kMaxBacklog = SOMAXCONN;

int createListenSocket(const NetAddress& address, std::uint16_t port, int backlog, int* error, bool nonBlocking) {
    UniqueFd fd(::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                         IPPROTO_TCP));
    if (!fd.valid()) {
        if (error) *error = errno;
        return -1;
    }
    if (address.v6) {
        const int v6Only = isAnyAddress(address) ? 0 : 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    const int on = 1;
    if (port != 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage socketAddress {};
    const socklen_t length = makeSocketAddress(address, port, socketAddress);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        if (error) *error = errno;  // before the descriptor's close can touch errno
        return -1;
    }
    return fd.release();
}

bool parsePortRange(std::string_view text, PortRange& range) {
    std::size_t at = 0;
    PortRange read;
    if (!readPort(text, at, read.low)) return false;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (!readPort(text, at, read.high) || read.high < read.low) return false;
    range = read;
    return true;
}

std::vector<PortRange> parsePortList(std::string_view text) {
    std::vector<PortRange> ranges;
    std::size_t at = 0;
    while (at < text.size()) {
        PortRange range;
        if (!readPort(text, at, range.low)) break;
        range.high = range.low;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!readPort(text, at, range.high)) break;
        }
        if (range.high >= range.low) ranges.push_back(range);
        if (at >= text.size() || text[at] != ',') break;
        ++at;
    }
    return ranges;
}

std::uint16_t pickPort(const PortRange& range, const std::vector<PortRange>& reserved, std::uint64_t random) {
    const std::uint32_t span = static_cast<std::uint32_t>(range.high - range.low) + 1u;
    const auto port = static_cast<std::uint16_t>(range.low + random % span);
    for (const PortRange& taken : reserved)
        if (port >= taken.low && port <= taken.high) return 0;
    return port;
}

void readEphemeralPorts() {
    PortRange range;
    if (parsePortRange(readSmallFile("/proc/sys/net/ipv4/ip_local_port_range"), range)) ephemeralRange = range;
    // A bind to a named port does not check the reserved list (only the kernel's own choice
    // does), so the reserved ports are left out here.
    reservedPorts = parsePortList(readSmallFile("/proc/sys/net/ipv4/ip_local_reserved_ports"));
    portSequence = std::random_device {}();
}

int createEphemeralListenSocket(const NetAddress& address, int backlog, std::uint16_t& port, int* error,
                                bool nonBlocking) {
    for (int tries = 0; tries < kEphemeralPortTries; ++tries) {
        const std::uint16_t picked = pickPort(ephemeralRange, reservedPorts, mixBits(portSequence.fetch_add(1)));
        if (picked == 0) continue;
        int failure = 0;
        const int socket = createListenSocket(address, toNetworkOrder(picked), backlog, &failure, nonBlocking);
        if (socket >= 0) {
            port = toNetworkOrder(picked);
            return socket;
        }
        // Any other refusal (a security module's rule for the port, say) is left to the
        // kernel's own choice below.
        if (!isAddressInUse(failure)) break;
    }
    const int socket = createListenSocket(address, 0, backlog, error, nonBlocking);
    NetAddress bound;
    if (socket >= 0 && !localAddressOf(socket, bound, port)) {
        if (error) *error = errno;
        ::close(socket);
        return -1;
    }
    return socket;
}

std::string errorText(int error) { return std::strerror(error); }

bool isAddressInUse(int error) { return error == EADDRINUSE; }

int acceptConnection(int listenSocket) {
    for (;;) {
        const int fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            sendAtOnce(fd);
            return fd;
        }
        // A client that gave up while waiting in the backlog is no reason to stop accepting.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return kAcceptShortage;
        if (errno != EINTR && errno != ECONNABORTED) return -1;
    }
}

std::uint64_t raiseDescriptorLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised {limit.rlim_max, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    knownDescriptorLimit = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
    return knownDescriptorLimit;
}

std::uint64_t descriptorLimit() { return knownDescriptorLimit; }

bool keepReserveDescriptor() {
    for (std::size_t i = 0; i < kReserveDescriptors; ++i)
        if (!topUpReserve()) return false;
    return true;
}

int acceptOnReserve(int listenSocket, std::string_view refusal, bool& refused) {
    refused = false;
    const int reserve = takeReserve();
    if (reserve < 0) {
        topUpReserve();  // a slot may have come free since the last was lost
        return kAcceptShortage;
    }
    ::close(reserve);
    int fd = -1;
    for (;;) {
        fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) break;
    }
    if (fd < 0) {
        const bool shortage = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        topUpReserve();
        return shortage ? kAcceptShortage : -1;
    }
    // A descriptor that came free while the accept waited serves the client after all.
    if (topUpReserve()) {
        sendAtOnce(fd);
        return fd;
    }
    refuseIntoReserve(listenSocket, fd, refusal);
    refused = true;
    return -1;
}

int keepReserveBefore(int listenSocket, int fd, std::string_view refusal, bool& refused) {
    refused = false;
    if (reserveCount.load(std::memory_order_relaxed) >= kReserveDescriptors || topUpReserve() ||
        reserveCount.load(std::memory_order_relaxed) > 0)
        return fd;
    // Every reserve was lost to other threads' opens and no slot is free: without one, the
    // next clients past the limit would wait in the backlog unanswered.
    refuseIntoReserve(listenSocket, fd, refusal);
    refused = true;
    return -1;
}

int connectFrom(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                std::uint16_t peerPort) {
    UniqueFd fd(newTcpSocket());
    if (!fd.valid()) return -1;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = makeAddress(localAddress, localPort);
    const sockaddr_in peer = makeAddress(peerAddress, peerPort);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        return -1;
    return fd.release();
}

long sendAll(int socket, const char* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return sent > 0 ? static_cast<long>(sent) : -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<long>(sent);
}

long receiveSome(int socket, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, length, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long peekSome(int socket, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, length, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

int waitReadable(int socket, std::uint32_t timeoutMs) {
    pollfd entry {socket, POLLIN, 0};
    // poll takes a signed int; longer waits are split so a 32-bit millisecond value holds.
    std::uint32_t left = timeoutMs;
    for (;;) {
        const int slice = left > 1'000'000'000u ? 1'000'000'000 : static_cast<int>(left);
        const int ready = ::poll(&entry, 1, slice);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready > 0) return (entry.revents & POLLNVAL) ? -1 : 1;
        left -= static_cast<std::uint32_t>(slice);
        if (left == 0) return 0;
    }
}

void shutdownSocket(int socket) {
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void closeSocket(int socket) {
    if (socket >= 0) ::close(socket);
}

bool ipv6Available() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void keepUrgentDataInline(int socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

bool localAddressOf(int socket, NetAddress& address, std::uint16_t& port) {
    sockaddr_storage socketAddress {};
    socklen_t length = sizeof socketAddress;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&socketAddress), &length) == 0 &&
           readSocketAddress(socketAddress, address, port);
}

std::string listeningText(int socket) {
    sockaddr_storage socketAddress {};
    socklen_t length = sizeof socketAddress;
    NetAddress address;
    std::uint16_t port = 0;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0 ||
        !readSocketAddress(socketAddress, address, port))
        return "an unknown address";
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "[" + text.
    std::string where;
    where += address.v6 ? "[" : "";
    where += addressText(address);
    where += address.v6 ? "]" : "";
    std::string families = address.v6 ? "IPv6" : "IPv4";
    int v6only = 1;
    socklen_t size = sizeof v6only;
    const bool anyV6 = address.v6 && addressText(address) == "::";
    if (anyV6 && ::getsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) == 0 && v6only == 0)
        families = "IPv4 and IPv6";
    return where + ":" + std::to_string(ntohs(port)) + " (" + families + ")";
}

bool peerAddressOf(int socket, NetAddress& address, std::uint16_t& port) {
    sockaddr_storage socketAddress {};
    socklen_t length = sizeof socketAddress;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&socketAddress), &length) == 0 &&
           readSocketAddress(socketAddress, address, port);
}

std::uint16_t toNetworkOrder(std::uint16_t hostPort) { return htons(hostPort); }
std::uint16_t toHostOrder(std::uint16_t networkPort) { return ntohs(networkPort); }
std::uint32_t toNetworkOrder32(std::uint32_t host) { return htonl(host); }

bool localHostName(std::string& name, std::size_t limit) {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
    name.assign(buffer);
    if (name.size() > limit) name.resize(limit);
    return true;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
