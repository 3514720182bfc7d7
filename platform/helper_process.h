// The helper process: forked once at start-up, while the daemon is still one thread, and
// reached afterwards over a pair of packet sockets. Whatever needs fork and exec later (event
// programs, upload checks) happens there, so the serving process never forks again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The largest packet either side sends; a longer one is refused by the sender.
inline constexpr std::size_t kMaxPacket = 64 * 1024;

struct HelperProcess {
    UniqueFd socket;  // the daemon's end
    int pid = -1;
};

// Forks the helper. The child keeps standard input, output and error and its end of the
// socket pair, closes every other descriptor it inherited (the instance lock above all, so
// the lock ends with the daemon), ignores SIGINT, SIGTERM and SIGHUP (it ends when the
// daemon's end of the socket closes), runs `body` with its socket and ends with the value
// `body` returns, without running the daemon's exit handlers. Call while the process has one
// thread. False when the socket pair or the process could not be made.
bool startHelperProcess(const std::function<int(int socket)>& body, HelperProcess& helper);

enum class PacketSend { sent, full, failed };

// Sends one packet; without `wait`, `full` when the socket has no room now. `fd`, when not
// -1, travels with it (the receiver gets its own descriptor of the same open file).
PacketSend sendPacket(int socket, const std::string& packet, int fd = -1, bool wait = false);

enum class PacketReceive { packet, none, closed };

// Receives one packet. `wait`: until one comes; else `none` when there is none now.
// `closed` when the other end has gone (or the socket failed). A descriptor that came with
// the packet is put into `fd`; one that nobody asked for is closed.
PacketReceive receivePacket(int socket, std::string& packet, bool wait, UniqueFd* fd = nullptr);

}  // namespace platform
