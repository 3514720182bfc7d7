// TCP sockets of either family as every part of the daemon uses them. Ports are kept in
// network order, as they travel; -1 means "no socket".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_address.h"

namespace platform {


// A bound, listening TCP socket, or -1 with the system's error number in `error` (when
// given). An IPv6 socket on the wildcard address "::" takes IPv4 connections as well (dual
// stack) and one on any other IPv6 address takes IPv6 only. A fixed port is bound with address
// reuse, so a restart is not refused while connections of the previous run linger in TIME_WAIT
// (two listeners still cannot share it). `nonBlocking`: its accept never waits (the sockets
// it accepts still block).
int createListenSocket(const NetAddress& address, std::uint16_t port, int backlog, int* error = nullptr,
                       bool nonBlocking = false);

// Ports in host order, both ends included.
struct PortRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};

// The system's texts of its ephemeral port range ("32768\t60999") and of the ports reserved
// from it ("8080,10000-10005"); false, or no ranges, for text that is not such.
bool parsePortRange(std::string_view text, PortRange& range);
std::vector<PortRange> parsePortList(std::string_view text);

// The port a random number picks from `range`, or 0 when it falls on a reserved port.
std::uint16_t pickPort(const PortRange& range, const std::vector<PortRange>& reserved, std::uint64_t random);

// Reads the system's ephemeral range and reserved ports for createEphemeralListenSocket; once,
// before the process is confined.
void readEphemeralPorts();

// A listening socket on a port of the ephemeral range picked at random, bound with address
// reuse (like a fixed port), with the port (network order) in `port`. A listener bound to port
// 0 would make the kernel search the whole range past every TIME_WAIT connection of earlier
// transfers, which grows with each file of a mirror; a random port costs one look at its own.
// After a few ports in use, the kernel chooses after all. -1, with the system's error number in
// `error` (when given), when no socket could be had.
int createEphemeralListenSocket(const NetAddress& address, int backlog, std::uint16_t& port, int* error = nullptr,
                                bool nonBlocking = false);

// The system's text for an error number: "Address already in use".
std::string errorText(int error);

// True for the error of a bind to a port that another socket holds on that address.
bool isAddressInUse(int error);

// True when the system can make IPv6 sockets at all.
bool ipv6Available();

// Urgent data (the Telnet "synch" a client sends with ABOR) stays in the normal stream
// instead of being taken out of band, where it would be lost.
void keepUrgentDataInline(int socket);

// The kernel's largest listen backlog (SOMAXCONN).
extern const int kMaxBacklog;

// The next connection of a listening socket (the client's address is not asked for), or
// kAcceptShortage when the process or system is out of descriptors or memory for the
// moment, or -1 when the socket can accept no more.
inline constexpr int kAcceptShortage = -2;
int acceptConnection(int listenSocket);

// Raises the soft limit on open descriptors to the hard limit and returns the limit now in
// force (0 when it cannot be read).
std::uint64_t raiseDescriptorLimit();

// The limit raiseDescriptorLimit found (0 before it ran).
std::uint64_t descriptorLimit();

// Sets a few descriptors aside, so that a client can still be answered once every other one
// is taken. False when not all could be set aside.
bool keepReserveDescriptor();

// For a listener whose accept found no descriptor: a reserve is given up for one accept.
// Returns the new connection when a descriptor came free meanwhile (the reserve is taken
// back), else sends `refusal` (nothing when empty), closes the connection, sets `refused` and
// returns -1. kAcceptShortage when no reserve is left (lost to other threads' opens and no
// slot free yet), -1 when the socket can accept no more.
int acceptOnReserve(int listenSocket, std::string_view refusal, bool& refused);

// For a connection just accepted: when every reserve is gone and none can be had back, the
// connection is refused (as acceptOnReserve refuses) and becomes one; else it is returned.
int keepReserveBefore(int listenSocket, int fd, std::string_view refusal, bool& refused);

// A TCP connection made from localAddress:localPort (port 0: any) to peer, or -1.
// Address reuse is set on the local side so a fixed data port can be used again at once.
int connectFrom(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                std::uint16_t peerPort);

// Sends all bytes unless the connection fails; returns the bytes sent, or -1 when nothing
// could be sent.
long sendAll(int socket, const char* data, std::size_t length);

// One receive of at most `length` bytes: the count, 0 at the peer's close, -1 on error.
long receiveSome(int socket, char* buffer, std::size_t length);

// Like receiveSome, but the bytes stay queued: the next receive gets them again.
long peekSome(int socket, char* buffer, std::size_t length);

// Waits until the socket is readable: 1 ready, 0 time-out, -1 error.
int waitReadable(int socket, std::uint32_t timeoutMs);

void closeSocket(int socket);

// Ends both directions of a connected socket without closing the descriptor: a thread
// waiting on it wakes up and finds it closed, its peer sees the end.
void shutdownSocket(int socket);

// The socket's own and its peer's address and port (network order); false on failure.
// IPv4-mapped IPv6 addresses come back as IPv4.
bool localAddressOf(int socket, NetAddress& address, std::uint16_t& port);

// Where a listening socket listens, for the operator: "[::]:2121 (IPv4 and IPv6)",
// "127.0.0.1:21 (IPv4)".
std::string listeningText(int socket);
bool peerAddressOf(int socket, NetAddress& address, std::uint16_t& port);

std::uint16_t toNetworkOrder(std::uint16_t hostPort);
std::uint16_t toHostOrder(std::uint16_t networkPort);
std::uint32_t toNetworkOrder32(std::uint32_t host);

// The local host name, cut to `limit` characters; false when it cannot be read.
bool localHostName(std::string& name, std::size_t limit);

// A write to a socket whose peer has gone must fail with an error, not end the process.
void ignoreBrokenPipes();

}  // namespace platform
